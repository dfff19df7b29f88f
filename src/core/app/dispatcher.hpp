#pragma once
// Handling one page call: permission check, argument reading, page test,
// then the body on the right thread, and exactly one answer.

#include <functional>
#include <map>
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
using CommandBody = std::function<Result<Reply>(CommandContext&, const json::object& args)>;
// Success: the result as JSON text ("null" for nothing); failure: the plain text.
using Responder = std::function<void(Result<std::string>)>;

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
    // worker-pool command arrives later, on the event loop.
    // The arguments are taken by value: a large data push is moved, not copied.
    void handle_call(std::string_view command, json::value args, const Caller& caller,
                     Responder respond);

private:
    Application& app_;
    std::map<std::string, CommandBody, std::less<>> bodies_;
};

}  // namespace ondessa
