#include "core/app/dispatcher.hpp"

#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

#include "core/app/local_pages.hpp"

namespace ondessa {
namespace {

std::string expected_got(std::string_view expected, const json::value& got) {
    return "expected " + std::string(expected) + ", got " + std::string(json_kind_name(got));
}

// Description of why a value cannot be read as the type, or nullopt.
std::optional<std::string> type_mismatch(ArgType type, const json::value& value) {
    switch (type) {
    case ArgType::any:
        return std::nullopt;
    case ArgType::text:
        if (value.is_string()) return std::nullopt;
        return expected_got("a string", value);
    case ArgType::printer_settings: {
        if (!value.is_object()) return expected_got("an object", value);
        const json::object& settings = value.get_object();
        const json::value* printer = settings.if_contains("receipt_printer");
        if (printer && !printer->is_null() && !printer->is_string()) {
            return "field `receipt_printer`: " + expected_got("a string or null", *printer);
        }
        const json::value* direct = settings.if_contains("print_directly");
        if (direct == nullptr) return std::string("missing field `print_directly`");
        if (!direct->is_bool()) return "field `print_directly`: " + expected_got("a boolean", *direct);
        return std::nullopt;
    }
    }
    return std::nullopt;
}

// Whatever happens inside a body, the page gets exactly one answer.
template <class F>
Result<Reply> guarded(F&& step) {
    try {
        return step();
    } catch (const std::exception& e) {
        return error(std::string("Lỗi trong ứng dụng: ") + e.what());
    } catch (...) {
        return error("Lỗi trong ứng dụng.");
    }
}

Result<std::string> serialized(Result<Reply>&& reply) {
    if (!reply) return error(reply.error());
    return std::move(reply).value().serialize();
}

std::optional<std::string_view> page_test_failure(PageTest test, const Caller& caller) {
    if (test == PageTest::none || is_local_page(caller.page_address)) return std::nullopt;
    return test == PageTest::settings_page ? kSettingsPageTestMessage : kOwnPageTestMessage;
}

}  // namespace

std::optional<std::string> argument_error(const CommandSpec& command, const json::value& args) {
    static const json::object no_keys;
    const json::object& object = args.is_object() ? args.get_object() : no_keys;
    for (const ArgSpec& arg : command.args) {
        const json::value* value = object.if_contains(arg.key);
        if (value == nullptr) {
            return "command " + std::string(command.name) + " missing required key " +
                   std::string(arg.key);
        }
        if (std::optional<std::string> mismatch = type_mismatch(arg.type, *value)) {
            return "invalid args `" + std::string(arg.key) + "` for command `" +
                   std::string(command.name) + "`: " + *mismatch;
        }
    }
    return std::nullopt;
}

void CommandDispatcher::register_body(std::string_view command, CommandBody body) {
    if (find_command(command) == nullptr) {
        throw std::logic_error("no such command in the table: " + std::string(command));
    }
    bodies_[std::string(command)] = std::move(body);
}

bool CommandDispatcher::has_body(std::string_view command) const {
    return bodies_.find(command) != bodies_.end();
}

void CommandDispatcher::handle_call(std::string_view command, json::value args,
                                    const Caller& caller, Responder respond) {
    if (std::optional<std::string> refused = app_.state.access.refusal(command, caller)) {
        respond(error(std::move(*refused)));
        return;
    }
    const CommandSpec* spec = find_command(command);  // known: the check passed
    if (std::optional<std::string> bad = argument_error(*spec, args)) {
        respond(error(std::move(*bad)));
        return;
    }
    if (std::optional<std::string_view> failed = page_test_failure(spec->page_test, caller)) {
        respond(error(std::string(*failed)));
        return;
    }
    auto found = bodies_.find(command);
    if (found == bodies_.end()) {
        respond(error("Chức năng " + std::string(command) + " chưa có trong phiên bản này."));
        return;
    }

    json::object arguments = args.is_object() ? std::move(args.get_object()) : json::object();
    if (spec->runs == RunsOn::event_loop) {
        CommandContext context{app_, caller};
        respond(serialized(guarded([&] { return found->second(context, arguments); })));
        return;
    }
    auto job = [&app = app_, body = found->second, caller, arguments = std::move(arguments),
                respond = std::move(respond)]() mutable {
        CommandContext context{app, std::move(caller)};
        auto reply = std::make_shared<Result<Reply>>(guarded([&] { return body(context, arguments); }));
        if (reply->ok() && reply->value().continuation()) {
            app.tasks.run_on_event_loop([reply, respond = std::move(respond)] {
                respond(serialized(guarded([&] { return reply->value().continuation()(); })));
            });
            return;
        }
        auto text = std::make_shared<Result<std::string>>(serialized(std::move(*reply)));
        app.tasks.run_on_event_loop([respond = std::move(respond), text] { respond(std::move(*text)); });
    };
    if (spec->runs == RunsOn::in_order) {
        app_.tasks.run_in_order(std::move(job));
    } else {
        app_.tasks.run_blocking(std::move(job));
    }
}

}  // namespace ondessa
