#include <gtest/gtest.h>

#include "fakes.hpp"

namespace ondessa::testing {

TestApplication::TestApplication(ApplicationSettings settings)
    : core(platform, tasks, "/home/le-tan/.config/app/cai-dat.json", std::move(settings)) {}

Result<json::value> TestApplication::call(std::string_view command, const json::value& args,
                                          const Caller& caller) {
    return call_once(dispatcher, tasks, command, args, caller);
}

Result<json::value> call_once(CommandDispatcher& dispatcher, QueuedTasks& tasks,
                              std::string_view command, const json::value& args, const Caller& caller) {
    std::optional<Result<std::string>> answer;
    int answers = 0;
    // As text, the way the window shell hands a page's call over.
    dispatcher.handle_call(command, argument_text(json_compact(args)), caller, [&](Result<std::string> r) {
        ++answers;
        answer.emplace(std::move(r));
    });
    tasks.drain();
    EXPECT_EQ(answers, 1) << "every call gets exactly one answer: " << command;
    if (!answer) return error("<no answer>");
    if (!answer->ok()) return error(answer->error());
    Result<json::value> parsed = parse_json_strict(answer->value());
    EXPECT_TRUE(parsed.ok()) << "a result is always one JSON document: " << answer->value();
    return parsed;
}

}  // namespace ondessa::testing
