#include <gtest/gtest.h>

#include <stdexcept>

#include "core/app/dispatcher.hpp"
#include "support/fakes.hpp"

namespace ondessa {
namespace {

using testing::local_caller;
using testing::server_caller;
using testing::TestApplication;

json::value args(std::string_view text) { return *parse_json_strict(text); }

TEST(Arguments, ErrorsNameTheKeyAndCommand) {
    struct Case {
        const char* command;
        const char* args;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {"connect_server", "{}", "command connect_server missing required key address"},
        {"connect_server", "null", "command connect_server missing required key address"},
        {"offline_retry", R"({"uid":5})",
         "invalid args `uid` for command `offline_retry`: expected a string, got a number"},
        {"offline_mark_failed", R"({"uid":"a"})", "command offline_mark_failed missing required key message"},
        // Keys are read in table order: the first problem is the one reported.
        {"offline_mark_failed", R"({"message":null})", "command offline_mark_failed missing required key uid"},
        {"offline_save_data", R"({"data":null,"user":["x"]})",
         "invalid args `user` for command `offline_save_data`: expected a string, got an array"},
        {"offline_save_data", R"({"data":null,"user":"thu-ngan","extra":1})", nullptr},
        {"offline_create_order", R"({"order":"any value at all"})", nullptr},
        {"save_settings", R"({"settings":"x"})",
         "invalid args `settings` for command `save_settings`: expected an object, got a string"},
        {"save_settings", R"({"settings":{"receipt_printer":"P"}})",
         "invalid args `settings` for command `save_settings`: missing field `print_directly`"},
        {"save_settings", R"({"settings":{"print_directly":"yes"}})",
         "invalid args `settings` for command `save_settings`: field `print_directly`: expected a boolean, got a string"},
        {"save_settings", R"({"settings":{"receipt_printer":7,"print_directly":true}})",
         "invalid args `settings` for command `save_settings`: field `receipt_printer`: expected a string or null, got a number"},
        {"save_settings", R"({"settings":{"receipt_printer":null,"print_directly":false,"x":1}})", nullptr},
        {"read_settings", R"([1,2])", nullptr},
    };
    for (const Case& c : cases) {
        std::optional<std::string> got = argument_error(*find_command(c.command), args(c.args));
        if (c.error == nullptr) {
            EXPECT_FALSE(got.has_value()) << c.command << " " << c.args << ": " << got.value_or("");
        } else {
            EXPECT_EQ(got.value_or("<accepted>"), c.error) << c.command << " " << c.args;
        }
    }
}

TEST(Dispatch, RefusalComesBeforeArguments) {
    TestApplication t;
    Result<json::value> r = t.call("connect_server", args("{}"), server_caller());
    EXPECT_EQ(r.error(), "Command connect_server not allowed by ACL");
}

TEST(Dispatch, CommandsWithoutABodySayHonestly) {
    TestApplication t;
    CommandDispatcher bare(t.app);  // nothing registered
    Result<json::value> r = testing::call_once(bare, t.tasks, "list_printers", args("{}"), local_caller());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Chức năng list_printers chưa có trong phiên bản này.");
}

TEST(Dispatch, WorkerPoolCommandsRunOffTheEventLoopAndAnswerOnIt) {
    TestApplication t;
    std::string ran_with;
    t.dispatcher.register_body("offline_check_connection", [&](CommandContext& c, const json::object&) {
        ran_with = c.caller.window_label;
        return Result<Reply>(json::value(true));
    });
    std::optional<Result<std::string>> answer;
    t.dispatcher.handle_call("offline_check_connection", args("{}"), local_caller("in-3"),
                             [&](Result<std::string> r) { answer.emplace(std::move(r)); });
    EXPECT_FALSE(answer.has_value());
    ASSERT_EQ(t.tasks.blocking.size(), 1u);
    ASSERT_TRUE(t.tasks.event_loop.empty());

    t.tasks.blocking.front()();
    t.tasks.blocking.pop_front();
    EXPECT_EQ(ran_with, "in-3");
    EXPECT_FALSE(answer.has_value()) << "the answer must be delivered on the event loop";
    ASSERT_EQ(t.tasks.event_loop.size(), 1u);

    t.tasks.event_loop.front()();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->value(), "true");
}

TEST(Dispatch, EventLoopCommandsAnswerAtOnce) {
    TestApplication t;
    bool answered = false;
    t.dispatcher.handle_call("desktop_information", args("{}"), local_caller(),
                             [&](Result<std::string> r) { answered = r.ok(); });
    EXPECT_TRUE(answered);
    EXPECT_TRUE(t.tasks.blocking.empty());
}

TEST(Dispatch, ABodyThatThrowsStillAnswersOnce) {
    TestApplication t;
    t.dispatcher.register_body("print_page", [](CommandContext&, const json::object&) -> Result<Reply> {
        throw std::runtime_error("hỏng");
    });
    Result<json::value> r = t.call("print_page", args("{}"), local_caller());
    EXPECT_EQ(r.error(), "Lỗi trong ứng dụng: hỏng");
}

TEST(Dispatch, OnlyTableCommandsTakeABody) {
    TestApplication t;
    auto body = [](CommandContext&, const json::object&) { return Result<Reply>(json::value()); };
    EXPECT_THROW(t.dispatcher.register_body("format_disk", body), std::logic_error);
}

}  // namespace
}  // namespace ondessa

namespace ondessa {
namespace {

TEST(Dispatch, SerialisedRepliesPassThroughUnchanged) {
    testing::TestApplication t;
    t.dispatcher.register_body("offline_status", [](CommandContext&, const json::object&) {
        return Result<Reply>(Reply::raw_json(R"({"du_lieu":{"khach":[]},"x":1})"));
    });
    std::string text;
    t.dispatcher.handle_call("offline_status", json::object(), testing::local_caller(),
                             [&](Result<std::string> r) { text = r.value(); });
    t.tasks.drain();
    EXPECT_EQ(text, R"({"du_lieu":{"khach":[]},"x":1})");
}

}  // namespace
}  // namespace ondessa
