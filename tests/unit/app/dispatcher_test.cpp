#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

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

// A page's text that notes when it is read and when it is let go of.
class NotedText final : public ArgumentText {
public:
    NotedText(std::string text, std::string name, std::vector<std::string>& log)
        : text_(std::move(text)), name_(std::move(name)), log_(log) {}
    ~NotedText() override { log_.push_back("let go " + name_); }
    std::size_t size() const override { return text_.size(); }
    std::string_view text() override {
        log_.push_back("read " + name_);
        return text_;
    }

private:
    std::string text_;
    std::string name_;
    std::vector<std::string>& log_;
};

// Bodies that only note that they ran, for every command the tests call.
void register_noting_bodies(CommandDispatcher& dispatcher, std::vector<std::string>& log) {
    for (std::string_view command : {"offline_save_data", "offline_mark_failed", "connect_server", "save_settings"}) {
        dispatcher.register_body(command, [&log, name = std::string(command)](CommandContext&, const json::object&) {
            log.push_back("run " + name);
            return Result<Reply>(json::value(name));
        });
    }
}

std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(Dispatch, ATextTheReaderRefusesIsNamedAndNoBodyRuns) {
    const std::string unreadable = "Dữ liệu gửi cho lệnh offline_save_data không đọc được: ";
    const std::string lone = "có mã \\u của nửa cặp UTF-16 (D800–DFFF) đứng lẻ.";
    const struct {
        const char* command;
        std::string text;
        std::string error;
    } cases[] = {
        // The arguments' own level counts: 128 in all is the limit.
        {"offline_save_data", R"({"data":)" + nested(128) + R"(,"user":"u"})", unreadable + "lồng nhau quá 128 tầng."},
        {"offline_save_data", R"({"data":"\ud800","user":"u"})", unreadable + lone},
        {"offline_save_data", R"({"data":"a\\\ud800b","user":"u"})", unreadable + lone},
        {"offline_save_data", R"({"data":"\udc00\ud800","user":"u"})", unreadable + lone},
        {"offline_save_data", R"({"data":"\ud800\u0041","user":"u"})", unreadable + lone},
        {"offline_save_data", "{\"data\":\"Ti\xe1\xbb\",\"user\":\"u\"}", unreadable + "có byte không phải UTF-8 hợp lệ."},
        {"offline_save_data", "{\"data\":\"\xc0\xaf\",\"user\":\"u\"}", unreadable + "có byte không phải UTF-8 hợp lệ."},
        {"offline_save_data", R"({"data":1,"user":"u","data":2})",
         unreadable + "khoá \"data\" lặp lại trong cùng một đối tượng."},
        {"offline_save_data", R"({"data":{"khach":[{"id":1},{"id":2,"\u0069d":3}]},"user":"u"})",
         unreadable + "khoá \"id\" lặp lại trong cùng một đối tượng."},
        {"offline_save_data", R"({"data":[1e400],"user":"u"})", unreadable + "có số vượt quá giới hạn của số thực."},
        {"offline_save_data", R"({"data":-123456789e999999999999999999,"user":"u"})",
         unreadable + "có số vượt quá giới hạn của số thực."},
        {"offline_save_data", R"({"data":[1,2)", unreadable + "văn bản bị cắt giữa chừng."},
        {"offline_save_data", R"({"data":1,"user":"u"} {})", unreadable + "còn ký tự thừa sau giá trị JSON."},
        {"offline_save_data", R"({"data":1,"user":"u",})", unreadable + "sai cú pháp JSON."},
        {"offline_save_data", "", "Dữ liệu gửi cho lệnh offline_save_data trống."},
        // Read where each runs: on the pool, on the event loop.
        {"connect_server", R"({"address":"\ud83d"})", "Dữ liệu gửi cho lệnh connect_server không đọc được: " + lone},
        {"save_settings", R"({"settings":{"print_directly":true,"print_directly":false}})",
         "Dữ liệu gửi cho lệnh save_settings không đọc được: khoá \"print_directly\" lặp lại trong cùng một đối tượng."},
        // Read, but no object: the keys are missing, as before.
        {"offline_save_data", R"([{"data":1,"user":"u"}])", "command offline_save_data missing required key data"},
        {"connect_server", R"("spa1.example")", "command connect_server missing required key address"},
    };
    for (const auto& c : cases) {
        TestApplication t;
        std::vector<std::string> log;
        register_noting_bodies(t.dispatcher, log);
        std::optional<Result<std::string>> answer;
        t.dispatcher.handle_call(c.command, argument_text(c.text), local_caller(),
                                 [&](Result<std::string> r) { answer.emplace(std::move(r)); });
        t.tasks.drain();
        ASSERT_TRUE(answer.has_value()) << c.text;
        EXPECT_EQ(answer->ok() ? "<accepted>" : answer->error(), c.error) << c.text;
        EXPECT_TRUE(log.empty()) << c.text << ": a body ran";
    }
}

TEST(Dispatch, ArgumentsAreReadAsTheStrictReaderReadsThem) {
    TestApplication t;
    json::value got;
    t.dispatcher.register_body("offline_save_data", [&](CommandContext&, const json::object& args) {
        got = args.at("data");
        return Result<Reply>(json::value(nullptr));
    });
    // Deeper than Boost's default of 32, up to the limit; numbers exact.
    const std::string deep = R"({"data":[)" + nested(126) + R"(,0e945,-2374623249832423479823246327846],"user":"u"})";
    std::optional<Result<std::string>> answer;
    t.dispatcher.handle_call("offline_save_data", argument_text(deep), local_caller(),
                             [&](Result<std::string> r) { answer.emplace(std::move(r)); });
    t.tasks.drain();
    ASSERT_TRUE(answer.has_value() && answer->ok()) << (answer ? answer->error() : "<no answer>");
    EXPECT_EQ(json_compact(got), "[" + nested(126) + ",0E0,-2.3746232498324234E30]");
}

TEST(Dispatch, ArgumentsAreReadWhereTheBodyRunsAndLetGoOfBeforeIt) {
    using Queue = std::deque<std::function<void()>> testing::QueuedTasks::*;
    const struct {
        const char* command;
        const char* text;
        Queue queue;  // nullptr: the event loop, at once
    } cases[] = {
        {"offline_save_data", R"({"data":{"loai":"day-du"},"user":"u"})", &testing::QueuedTasks::in_order},
        {"connect_server", R"({"address":"spa1.example"})", &testing::QueuedTasks::blocking},
        {"save_settings", R"({"settings":{"print_directly":true}})", nullptr},
    };
    for (const auto& c : cases) {
        TestApplication t;
        std::vector<std::string> log;
        register_noting_bodies(t.dispatcher, log);
        std::optional<Result<std::string>> answer;
        t.dispatcher.handle_call(c.command, std::make_unique<NotedText>(c.text, c.command, log), local_caller(),
                                 [&](Result<std::string> r) { answer.emplace(std::move(r)); });
        const std::string name = c.command;
        const std::vector<std::string> done = {"read " + name, "let go " + name, "run " + name};
        if (c.queue == nullptr) {
            EXPECT_EQ(log, done) << name;
        } else {
            EXPECT_TRUE(log.empty()) << name << ": read on the window's thread";
            auto& queue = t.tasks.*c.queue;
            ASSERT_EQ(queue.size(), 1u) << name;
            EXPECT_TRUE(t.tasks.event_loop.empty()) << name;
            queue.front()();
            queue.pop_front();
            EXPECT_EQ(log, done) << name;
            t.tasks.drain();
        }
        ASSERT_TRUE(answer.has_value() && answer->ok()) << name;
        EXPECT_EQ(answer->value(), "\"" + name + "\"");
    }
}

TEST(Dispatch, ALargeSaveIsReadInItsTurnAndNoSmallChangeOvertakesIt) {
    TestApplication t;
    std::vector<std::string> log;
    register_noting_bodies(t.dispatcher, log);
    std::vector<std::string> answered;
    auto call = [&](const char* command, std::string text) {
        t.dispatcher.handle_call(command, std::make_unique<NotedText>(std::move(text), command, log), local_caller(),
                                 [&answered, command](Result<std::string> r) {
                                     answered.push_back(command + (r ? std::string() : ": " + r.error()));
                                 });
    };
    json::array customers;
    for (int i = 0; i < 20000; ++i) {
        customers.push_back(json::object{{"so_dien_thoai", "09" + std::to_string(10000000 + i)}, {"ten", "Lê Thị Hà"}});
    }
    const std::string large = json_compact(
        json::object{{"data", json::object{{"loai", "day-du"}, {"khach", std::move(customers)}}}, {"user", "thu-ngan"}});
    ASSERT_GT(large.size(), 10 * kEventLoopArgumentLimit);
    call("offline_save_data", large);
    call("offline_mark_failed", R"({"uid":"a1","message":"Mất mạng"})");

    EXPECT_TRUE(log.empty()) << "read before its turn";
    EXPECT_EQ(t.tasks.in_order.size(), 2u);
    EXPECT_TRUE(t.tasks.blocking.empty() && t.tasks.event_loop.empty());
    t.tasks.in_order.front()();
    t.tasks.in_order.pop_front();
    EXPECT_EQ(log, (std::vector<std::string>{"read offline_save_data", "let go offline_save_data",
                                             "run offline_save_data"}))
        << "the small change was read before the save's turn was over";
    t.tasks.drain();
    EXPECT_EQ(log.size(), 6u);
    EXPECT_EQ(answered, (std::vector<std::string>{"offline_save_data", "offline_mark_failed"}));
}

TEST(Dispatch, TheWindowsThreadReadsOnlyShortArguments) {
    const std::string refusal = "Dữ liệu gửi cho lệnh save_settings quá lớn: " +
                                std::to_string(kEventLoopArgumentLimit + 1) + " byte, lệnh này nhận tối đa " +
                                std::to_string(kEventLoopArgumentLimit) + " byte.";
    for (std::size_t size : {kEventLoopArgumentLimit, kEventLoopArgumentLimit + 1}) {
        TestApplication t;
        std::vector<std::string> log;
        register_noting_bodies(t.dispatcher, log);
        std::string text = R"({"settings":{"print_directly":true},"note":""})";
        text.insert(text.size() - 2, size - text.size(), 'x');
        ASSERT_EQ(text.size(), size);
        std::optional<Result<std::string>> answer;
        t.dispatcher.handle_call("save_settings", std::make_unique<NotedText>(text, "save_settings", log),
                                 local_caller(), [&](Result<std::string> r) { answer.emplace(std::move(r)); });
        ASSERT_TRUE(answer.has_value()) << "answered at once";
        if (size > kEventLoopArgumentLimit) {
            EXPECT_EQ(answer->ok() ? "<accepted>" : answer->error(), refusal);
            EXPECT_EQ(log, std::vector<std::string>{"let go save_settings"}) << "never read";
        } else {
            EXPECT_TRUE(answer->ok()) << answer->error();
            EXPECT_EQ(log.back(), "run save_settings");
        }
        EXPECT_TRUE(t.tasks.blocking.empty() && t.tasks.in_order.empty());
    }
}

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

// A call that carried or answered a snapshot's worth of text gives the free
// memory back once, after its answer has been delivered and its arguments
// let go; a small one never does.
TEST(Dispatch, ALargeCallGivesTheMemoryBackOnceAnsweredAndLetGo) {
    const std::string big_data = R"({"data":{"loai":"day-du","x":")" + std::string(kReturnMemoryFrom, 'a') + R"("},"user":"u"})";
    const std::string big_answer = "\"" + std::string(kReturnMemoryFrom, 'b') + "\"";
    const std::string just_under = "\"" + std::string(kReturnMemoryFrom - 3, 'c') + "\"";
    const struct {
        const char* label;
        const char* command;
        std::string text;
        std::string answer;  // the body's, as raw JSON
        int returns;
    } cases[] = {
        {"large save", "offline_save_data", big_data, "null", 1},
        {"large read", "offline_read_data", "{}", big_answer, 1},
        {"an answer just under the size", "offline_read_data", "{}", just_under, 0},
        {"small change", "offline_mark_failed", R"({"uid":"a1","message":"x"})", "null", 0},
    };
    ASSERT_EQ(just_under.size(), kReturnMemoryFrom - 1);
    for (const auto& c : cases) {
        TestApplication t;
        std::vector<std::string> log;
        t.app.return_free_memory = [&log] { log.push_back("returned"); };
        t.dispatcher.register_body(c.command, [&log, answer = c.answer](CommandContext&, const json::object&) {
            log.push_back("run");
            return Result<Reply>(Reply::raw_json(answer));
        });
        t.dispatcher.handle_call(c.command, std::make_unique<NotedText>(c.text, "args", log), local_caller(),
                                 [&log](Result<std::string> r) { log.push_back(r ? "answered" : r.error()); });
        auto& queue = t.tasks.in_order.empty() ? t.tasks.blocking : t.tasks.in_order;
        ASSERT_EQ(queue.size(), 1u) << c.label;
        queue.front()();
        queue.pop_front();
        EXPECT_EQ(std::count(log.begin(), log.end(), "returned"), 0) << c.label << ": before the answer left";
        t.tasks.drain();
        std::vector<std::string> expected = {"read args", "let go args", "run", "answered"};
        if (c.returns) expected.push_back("returned");
        EXPECT_EQ(log, expected) << c.label;
    }
}

}  // namespace
}  // namespace ondessa
