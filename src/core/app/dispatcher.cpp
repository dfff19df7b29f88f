#include "core/app/dispatcher.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

#include "core/base/text.hpp"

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

class OwnedText final : public ArgumentText {
public:
    explicit OwnedText(std::string text) : text_(std::move(text)) {}
    std::size_t size() const override { return text_.size(); }
    std::string_view text() override { return text_; }

private:
    std::string text_;
};

std::string fault_description(const StrictJson& read) {
    switch (read.fault) {
    case JsonFault::syntax: return "sai cú pháp JSON";
    case JsonFault::not_utf8: return "có byte không phải UTF-8 hợp lệ";
    case JsonFault::lone_surrogate: return "có mã \\u của nửa cặp UTF-16 (D800–DFFF) đứng lẻ";
    case JsonFault::too_deep: return "lồng nhau quá " + std::to_string(kDefaultJsonDepth) + " tầng";
    case JsonFault::duplicate_key: {
        std::string_view key = cut_utf8(read.duplicate_key, 64);
        return "khoá \"" + std::string(key) + (key.size() < read.duplicate_key.size() ? "…" : "") +
               "\" lặp lại trong cùng một đối tượng";
    }
    case JsonFault::number_out_of_range: return "có số vượt quá giới hạn của số thực";
    case JsonFault::incomplete: return "văn bản bị cắt giữa chừng";
    case JsonFault::trailing_text: return "còn ký tự thừa sau giá trị JSON";
    case JsonFault::too_large: return "có chuỗi, mảng hoặc đối tượng vượt quá giới hạn";
    }
    return "sai cú pháp JSON";
}

// The page's text as a value, in one arena that goes with the call, or the
// sentence the page receives.
Result<json::value> read_arguments(std::string_view command, std::string_view text) {
    if (text.empty()) return error("Dữ liệu gửi cho lệnh " + std::string(command) + " trống.");
    StrictJson read = read_json_strict(text, kDefaultJsonDepth, json::make_shared_resource<json::monotonic_resource>());
    if (read.value) return std::move(*read.value);
    return error("Dữ liệu gửi cho lệnh " + std::string(command) + " không đọc được: " + fault_description(read) + ".");
}

// Calls its function when the last owner lets go.
struct MemoryReturn {
    explicit MemoryReturn(std::function<void()> then) : give_back(std::move(then)) {}
    MemoryReturn(const MemoryReturn&) = delete;
    MemoryReturn& operator=(const MemoryReturn&) = delete;
    ~MemoryReturn() { give_back(); }
    std::function<void()> give_back;
};

// Everything of a call after the calling rule, where its body runs.
// The arguments stay in `args`, the caller's: a job lets a large tree go
// only after its answer has left.
Result<Reply> run_call(Application& app, const CommandSpec& entry, const CommandBody& body, const Caller& caller,
                       std::shared_ptr<ArgumentText>& text, std::optional<json::value>& args) {
    if (text) {
        Result<json::value> read = read_arguments(entry.name, text->text());
        text.reset();  // a shell's message may let its copy go now
        if (!read) return error(read.error());
        // Made, never assigned: assigning a json::value copies the whole tree
        // into the storage of the value assigned to.
        args.emplace(std::move(*read));
    }
    if (std::optional<std::string> bad = argument_error(entry, *args)) return error(std::move(*bad));
    if (!body) return error("Chức năng " + std::string(entry.name) + " chưa có trong phiên bản này.");
    static const json::object no_arguments;
    CommandContext context{app, caller};
    return body(context, args->is_object() ? args->get_object() : no_arguments);
}

}  // namespace

std::unique_ptr<ArgumentText> argument_text(std::string text) { return std::make_unique<OwnedText>(std::move(text)); }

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

void CommandDispatcher::handle_call(std::string_view command, std::unique_ptr<ArgumentText> args,
                                    const Caller& caller, Responder respond) {
    dispatch(command, std::move(args), std::nullopt, caller, std::move(respond));
}

void CommandDispatcher::handle_call(std::string_view command, json::value args, const Caller& caller,
                                    Responder respond) {
    dispatch(command, nullptr, std::optional<json::value>(std::move(args)), caller, std::move(respond));
}

void CommandDispatcher::dispatch(std::string_view command, std::shared_ptr<ArgumentText> text,
                                 std::optional<json::value> args, const Caller& caller, Responder respond) {
    if (std::optional<std::string> refused = app_.state.access.refusal(command, caller)) {
        respond(error(std::move(*refused)));
        return;
    }
    const CommandSpec& entry = *find_command(command);  // known: the check passed
    auto found = bodies_.find(command);
    CommandBody body = found == bodies_.end() ? CommandBody() : found->second;

    if (entry.runs == RunsOn::event_loop) {
        // Never a long read on the window's thread.
        if (text && text->size() > kEventLoopArgumentLimit) {
            respond(error(format_text("Dữ liệu gửi cho lệnh {} quá lớn: {} byte, lệnh này nhận tối đa {} byte.",
                                      {command, std::to_string(text->size()),
                                       std::to_string(kEventLoopArgumentLimit)})));
            return;
        }
        respond(serialized(guarded([&] { return run_call(app_, entry, body, caller, text, args); })));
        return;
    }
    // Read inside the job: on the serial worker, a large save's text is read
    // in its turn, and no later call overtakes it.
    const std::size_t text_size = text ? text->size() : 0;
    auto job = [&app = app_, &entry, body = std::move(body), caller, text = std::move(text), args = std::move(args),
                respond = std::move(respond), text_size]() mutable {
        auto reply = std::make_shared<Result<Reply>>(
            guarded([&] { return run_call(app, entry, body, caller, text, args); }));
        if (reply->ok() && reply->value().continuation()) {
            app.tasks.run_on_event_loop([reply, respond = std::move(respond)] {
                respond(serialized(guarded([&] { return reply->value().continuation()(); })));
            });
            return;
        }
        auto answer = std::make_shared<Result<std::string>>(serialized(std::move(*reply)));
        // Whichever of the answer's delivery and this job lets go last gives
        // the memory back, when both the answer and the arguments are gone.
        std::shared_ptr<MemoryReturn> after;
        if (app.return_free_memory &&
            std::max(text_size, answer->ok() ? answer->value().size() : 0) >= kReturnMemoryFrom) {
            after = std::make_shared<MemoryReturn>(app.return_free_memory);
        }
        app.tasks.run_on_event_loop([respond = std::move(respond), answer, after]() mutable {
            respond(std::move(*answer));
            answer.reset();
            after.reset();
        });
        args.reset();
        text.reset();
        after.reset();
    };
    if (entry.runs == RunsOn::in_order) {
        app_.tasks.run_in_order(std::move(job));
    } else {
        app_.tasks.run_blocking(std::move(job));
    }
}

}  // namespace ondessa
