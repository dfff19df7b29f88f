#include "linux/shell/page_printing.hpp"

#include <memory>
#include <utility>

#include "core/printing/printing.hpp"
#include "linux/gobject_ref.hpp"

namespace ondessa::linux_shell {
namespace {

struct PrintJob {
    FindPrintView find;
    std::string label;
    std::string printer;
    bool direct = false;
    std::function<void(bool)> on_done;
    bool failed = false;
    bool handed_over = false;  // owned by the page-size read from then on
    std::optional<PageSize> page_size{};
};

void read_page_size(PrintJob& job);
void start_print(std::unique_ptr<PrintJob> job);

// The text of a JavaScript string; empty for any other value.
std::string string_value(JSCValue* value) {
    std::string out;
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        out = text;
        g_free(text);
    }
    return out;
}

gboolean on_print_idle(gpointer data) {
    auto* job = static_cast<PrintJob*>(data);
    if (job->page_size) {
        job->handed_over = true;
        start_print(std::unique_ptr<PrintJob>(job));
    } else {
        read_page_size(*job);
    }
    return G_SOURCE_REMOVE;
}

void on_page_size_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto* job = static_cast<PrintJob*>(data);
    if (auto value = GObjectRef<JSCValue>::adopt(
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr))) {
        job->page_size = page_size_from_css(string_value(value.get()));  // no size: empty, nothing
    }
    // Owned by start_print from here: a print that fails at once is
    // finished, and the job freed, before it returns.
    start_print(std::unique_ptr<PrintJob>(job));
}

void on_print_failed(WebKitPrintOperation*, GError*, gpointer data) { static_cast<PrintJob*>(data)->failed = true; }

void on_print_finished(WebKitPrintOperation*, gpointer data) {
    auto* job = static_cast<PrintJob*>(data);
    if (!job->on_done) return;
    // Outside the signal: what follows may close the window or open a dialog.
    auto* done = new std::function<void()>(
        [on_done = std::move(job->on_done), printed = !job->failed] { on_done(printed); });
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer d) {
            (*static_cast<std::function<void()>*>(d))();
            return G_SOURCE_REMOVE;
        },
        done, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

// The size of the document's own @page rule. WebKitGTK lays the pages out on
// the paper of the print operation and ignores that rule, so the shell reads
// it and sets the paper itself. Run in a world of its own, out of the page's
// reach; the last rule that gives a size wins, as in the cascade.
constexpr const char* kReadPageSize = R"JS((() => {
  let size = '';
  for (const sheet of document.styleSheets) {
    let rules;
    try { rules = sheet.cssRules; } catch (e) { continue; }
    for (const rule of rules) {
      if (rule.type === 6 && !rule.selectorText && rule.style.getPropertyValue('size')) {
        size = rule.style.getPropertyValue('size');
      }
    }
  }
  return size;
})())JS";

GtkPageSetup* page_setup_for(const PageSize& size) {
    GtkPaperSize* paper = gtk_paper_size_new_custom("ondessa-trang", "Ondessa", size.width_mm, size.height_mm,
                                                    GTK_UNIT_MM);
    GtkPageSetup* setup = gtk_page_setup_new();
    gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
    gtk_page_setup_set_paper_size(setup, paper);
    // The document's page rule decides the margins too; it drew for the whole sheet.
    gtk_page_setup_set_top_margin(setup, 0, GTK_UNIT_MM);
    gtk_page_setup_set_bottom_margin(setup, 0, GTK_UNIT_MM);
    gtk_page_setup_set_left_margin(setup, 0, GTK_UNIT_MM);
    gtk_page_setup_set_right_margin(setup, 0, GTK_UNIT_MM);
    gtk_paper_size_free(paper);
    return setup;
}

void read_page_size(PrintJob& job) {
    std::optional<PrintView> w = job.find(job.label);
    if (!w) return;  // closed in the meantime: nothing to print
    job.handed_over = true;
    webkit_web_view_evaluate_javascript(w->view, kReadPageSize, -1, "ondessa-in", nullptr, nullptr, on_page_size_read,
                                        &job);
}

void start_print(std::unique_ptr<PrintJob> job) {
    std::optional<PrintView> w = job->find(job->label);
    if (!w) return;  // closed in the meantime: nothing to print
    // A print that has started is kept alive by the web view until it has finished.
    auto operation = GObjectRef<WebKitPrintOperation>::adopt(webkit_print_operation_new(w->view));
    if (job->page_size) {
        auto setup = GObjectRef<GtkPageSetup>::adopt(page_setup_for(*job->page_size));
        webkit_print_operation_set_page_setup(operation.get(), setup.get());
    }
    if (!job->direct) {
        // The web view's own dialog; the page's window.print is not involved.
        webkit_print_operation_run_dialog(operation.get(), w->window);
        return;
    }
    {
        auto settings = GObjectRef<GtkPrintSettings>::adopt(gtk_print_settings_new());
        // Without a name the job goes to the default printer.
        if (!job->printer.empty()) gtk_print_settings_set_printer(settings.get(), job->printer.c_str());
        webkit_print_operation_set_print_settings(operation.get(), settings.get());
    }
    PrintJob* owned = job.release();  // freed with the "finished" handler
    g_signal_connect(operation.get(), "failed", G_CALLBACK(on_print_failed), owned);
    g_signal_connect_data(
        operation.get(), "finished", G_CALLBACK(on_print_finished), owned,
        [](gpointer data, GClosure*) { delete static_cast<PrintJob*>(data); }, G_CONNECT_DEFAULT);
    webkit_print_operation_print(operation.get());
}

}  // namespace

void print_window_page(FindPrintView find, std::string_view label, std::string_view printer, bool direct,
                       std::optional<PageSize> paper, std::function<void(bool)> on_done) {
    // Started from the event loop, so that the command answers first and the
    // dialog, which runs until it is closed, never holds up the answer.
    auto* job = new PrintJob{std::move(find), std::string(label), std::string(printer), direct, std::move(on_done)};
    // Given: the page's own rule is not read back.
    job->page_size = paper;
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, on_print_idle, job, [](gpointer data) {
        auto* j = static_cast<PrintJob*>(data);
        if (!j->handed_over) delete j;
    });
}

}  // namespace ondessa::linux_shell
