#pragma once
// Handling one page call: the calling rule, argument reading, then the body
// on the right thread, and exactly one answer.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/access_control.hpp"
#include "core/app/application.hpp"
#include "core/app/command_table.hpp"
#include "core/base/json.hpp"
#include "core/base/result.hpp"

namespace ondessa {

struct CommandContext {
    Application& app;
    Caller caller;
};

// A command's success value: a JSON value, or JSON text that is already
// serialised (large results that never need to be parsed here).
class Reply {
public:
    Reply(json::value value) : value_(std::move(value)) {}
    static Reply raw_json(std::string text) {
        Reply r{json::value()};
        r.raw_ = std::move(text);
        r.is_raw_ = true;
        return r;
    }
    // For a worker-pool command whose last steps touch windows: the worker
    // part is done, and `next` finishes the call on the event loop.
    static Reply continue_on_event_loop(std::function<Result<Reply>()> next) {
        Reply r{json::value()};
        r.continuation_ = std::move(next);
        return r;
    }

    // Once, as the answer leaves: a raw text (the offline page's is 16 MB) moves out uncopied.
    std::string serialize() && { return is_raw_ ? std::move(raw_) : json_compact(value_); }
    const std::function<Result<Reply>()>& continuation() const { return continuation_; }

private:
    json::value value_;
    std::string raw_;
    bool is_raw_ = false;
    std::function<Result<Reply>()> continuation_;
};

// null on success, the error text otherwise: the answer of most commands.
inline Result<Reply> null_reply_or_error(const Status& status) {
    if (!status) return error(status.error());
    return Reply(nullptr);
}

// Receives the argument object after every key of the table has been read
// and checked, so a body may take its arguments without further tests.
// A page's arguments are read into one arena that lives as long as a value
// of it does: a value kept beyond the call is copied into storage of its own
// (json::value(v, {})), or it keeps the whole arena.
using CommandBody = std::function<Result<Reply>(CommandContext&, const json::object& args)>;
// Success: the result as JSON text ("null" for nothing); failure: the plain text.
using Responder = std::function<void(Result<std::string>)>;

// A call's arguments as the page's script sent them, JSON text that the
// dispatcher reads where the command runs.
class ArgumentText {
public:
    virtual ~ArgumentText() = default;
    // In bytes, known without reading the text.
    virtual std::size_t size() const = 0;
    // Asked for once, on the thread that reads it; released right after.
    virtual std::string_view text() = 0;
};

std::unique_ptr<ArgumentText> argument_text(std::string text);

// The arguments of a command that runs on the event loop are read there,
// and only up to this size: they are a few settings or an address.
inline constexpr std::size_t kEventLoopArgumentLimit = 64 * 1024;

// A call whose argument text or answer is this large gives the process's
// free memory back (Application::return_free_memory) once it has answered
// and its arguments are gone: a save or read of the snapshot leaves hundreds
// of megabytes free in the heap otherwise.
inline constexpr std::size_t kReturnMemoryFrom = 1024 * 1024;

// nullopt when every argument of the command is present with its type,
// else the exact text the page receives. Extra keys are ignored.
std::optional<std::string> argument_error(const CommandSpec& command, const json::value& args);

class CommandDispatcher {
public:
    explicit CommandDispatcher(Application& app) : app_(app) {}

    // Bodies are registered by the module that owns them.
    void register_body(std::string_view command, CommandBody body);
    bool has_body(std::string_view command) const;

    // The whole call as the window shell hands it over. The answer of a
    // worker's command arrives later, on the event loop. The text is read
    // with parse_json_strict where the body runs: for a change of the store
    // inside its job on the serial worker, so that calls keep their order;
    // for the pool on the pool; for the event loop there, when it is short.
    void handle_call(std::string_view command, std::unique_ptr<ArgumentText> args, const Caller& caller,
                     Responder respond);
    // The same with arguments already read (calls made by the program itself).
    void handle_call(std::string_view command, json::value args, const Caller& caller,
                     Responder respond);

private:
    void dispatch(std::string_view command, std::shared_ptr<ArgumentText> text, std::optional<json::value> args,
                  const Caller& caller, Responder respond);

    Application& app_;
    std::map<std::string, CommandBody, std::less<>> bodies_;
};

}  // namespace ondessa
