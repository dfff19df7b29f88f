#include "core/app/print_windows.hpp"

#include <future>

#include "core/app/app_windows.hpp"
#include "core/app/commands.hpp"
#include "core/app/local_pages.hpp"
#include "core/app/store_access.hpp"
#include "core/store/offline_data.hpp"

namespace ondessa {
namespace {

// `opener`: the window of the page that asked, whose web process the print
// window shares when that page is one of the application's own.
Status open_print_window(Application& app, std::string_view page, std::string_view opener = {}) {
    WindowSpec spec = print_window_spec(next_window_number(), local_page_address(page));
    spec.process_of = std::string(opener);
    return app.shell->build_window(spec);
}

// The window's read of its receipt, started now on the pool: it is made while
// the window's page loads.
void prepare_receipt(Application& app, std::string kind, std::string identifier) {
    auto answer = std::make_shared<std::promise<Result<std::string>>>();
    app.state.receipts.prepare(kind, identifier, answer->get_future().share());
    app.tasks.run_blocking([&app, answer, kind = std::move(kind), identifier = std::move(identifier)] {
        try {
            answer->set_value(read_receipt(app.state, kind, identifier));
        } catch (...) {
            answer->set_exception(std::current_exception());
        }
    });
}

void show_dialog(WindowShell& shell, const std::string& label, std::optional<PageSize> paper) {
    // The user can still print by hand, in the same window; a window closed
    // in the meantime has nothing left to print.
    (void)shell.print_window(label, "", false, paper, nullptr);
}

// The print's job has been handed to the queue: once it has ended, close a
// print window, or offer the dialog when it did not print.
void watch_printed_job(Application& app, std::string label, QueueCheck queue, bool close_after,
                       std::optional<PageSize> paper) {
    app.tasks.run_blocking([&app, label = std::move(label), queue = std::move(queue), close_after, paper] {
        JobOutcome outcome = app.printers->watch_job(queue);
        app.tasks.run_on_event_loop([&app, label, outcome, close_after, paper] {
            if (outcome == JobOutcome::failed) {
                show_dialog(*app.shell, label, paper);
            } else if (outcome == JobOutcome::printed && close_after) {
                app.shell->close(label);
            }
        });
    });
}

void print_to_queue(Application& app, std::string label, QueueCheck queue, bool close_after,
                    std::optional<PageSize> paper) {
    if (!queue.ready) {
        // Nothing is sent to a paused, rejecting or missing queue.
        show_dialog(*app.shell, label, paper);
        return;
    }
    std::string name = queue.queue;
    (void)app.shell->print_window(
        label, name, true, paper,
        [&app, label, queue = std::move(queue), close_after, paper](bool handed_over) mutable {
            if (!handed_over) {
                show_dialog(*app.shell, label, paper);
            } else {
                watch_printed_job(app, std::move(label), std::move(queue), close_after, paper);
            }
        });
}

}  // namespace

std::string offline_receipt_page(std::string_view kind, std::string_view identifier) {
    return std::string(kOfflinePage) + "?in=" + std::string(kind) + "&ma=" + std::string(identifier);
}

Status print_page(Application& app, std::string_view window_label, std::optional<PageSize> paper) {
    // Copied under the lock, which is released before anything is handed on.
    auto [printer, direct] = app.state.settings.with(
        [](const ApplicationSettings& s) { return std::pair(s.receipt_printer.value_or(""), s.print_directly); });
    WindowShell& shell = *app.shell;
    if (!direct) return shell.print_window(window_label, "", false, paper, nullptr);
    if (!shell.has_window(window_label)) return error(missing_window_message(window_label));

    bool close_after = window_label.starts_with(kNumberedWindowPrefix);
    std::string label(window_label);
    if (app.printers == nullptr) {
        // No print system to send to: only the dialog can print.
        show_dialog(shell, label, paper);
        return Status::success();
    }
    // The print system is asked on a worker: one that is slow to answer
    // must not hold up the window.
    app.tasks.run_blocking(
        [&app, label = std::move(label), printer = std::move(printer), close_after, paper]() mutable {
            QueueCheck queue = app.printers->check_queue(printer);
            app.tasks.run_on_event_loop(
                [&app, label = std::move(label), queue = std::move(queue), close_after, paper]() mutable {
                    print_to_queue(app, std::move(label), std::move(queue), close_after, paper);
                });
        });
    return Status::success();
}

void register_printing_commands(CommandDispatcher& dispatcher) {
    dispatcher.register_body("list_printers", [](CommandContext& c, const json::object&) {
        PrinterList list = c.app.printers ? c.app.printers->list() : PrinterList{};
        return Result<Reply>(Reply(printer_list_json(std::move(list))));
    });
    dispatcher.register_body("print_page", [](CommandContext& c, const json::object& args) {
        // The paper is taken from the application's own pages only: a
        // server's page prints on the size of its own @page rule, as ever.
        std::optional<PageSize> paper;
        if (is_local_page(c.caller.page_address)) paper = page_size_from_arguments(args.if_contains("paper"));
        return null_reply_or_error(print_page(c.app, c.caller.window_label, paper));
    });
    dispatcher.register_body("test_print", [](CommandContext& c, const json::object&) {
        return null_reply_or_error(open_print_window(c.app, kTestReceiptPage));
    });
    dispatcher.register_body("offline_print", [](CommandContext& c, const json::object& args) {
        std::string_view kind = args.at("kind").get_string();
        std::string_view identifier = args.at("identifier").get_string();
        if (!valid_offline_receipt(kind, identifier)) return Result<Reply>(error(std::string(kBadOrderCodeMessage)));
        Status opened = open_print_window(c.app, offline_receipt_page(kind, identifier), c.caller.window_label);
        if (opened) prepare_receipt(c.app, std::string(kind), std::string(identifier));
        return null_reply_or_error(opened);
    });
}
}  // namespace ondessa
