#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "core/app/access_control.hpp"
#include "core/app/command_table.hpp"
#include "core/app/local_pages.hpp"
#include "support/fakes.hpp"

namespace ondessa {
namespace {

using testing::local_caller;
using testing::server_caller;

const std::set<std::string> kServerCallable = {
    "desktop_information", "open_settings",      "open_external",     "list_printers",
    "print_page",          "pending_update",     "install_update",    "reload_main_window",
    "offline_status",      "offline_save_data",  "offline_pending",   "offline_mark_sent",
    "offline_mark_failed", "offline_clear",      "offline_open",      "offline_banner_ack",
    "offline_wipe"};

TEST(CommandTable, HasEveryCommandOnceWithItsArguments) {
    auto table = command_table();
    ASSERT_EQ(table.size(), 27u);
    std::set<std::string_view> names;
    for (const CommandSpec& c : table) EXPECT_TRUE(names.insert(c.name).second) << c.name;

    auto keys = [](std::string_view name) {
        std::string out;
        for (const ArgSpec& a : find_command(name)->args) out += std::string(a.key) + ",";
        return out;
    };
    EXPECT_EQ(keys("offline_save_data"), "data,user,");
    EXPECT_EQ(keys("offline_mark_sent"), "uid,result,");
    EXPECT_EQ(keys("offline_mark_failed"), "uid,message,");
    EXPECT_EQ(keys("offline_print"), "kind,identifier,");
    EXPECT_EQ(keys("offline_read_receipt"), "kind,identifier,");
    EXPECT_EQ(keys("save_settings"), "settings,");
    EXPECT_EQ(keys("read_settings"), "");

    // Nothing of the store on the window's thread: its reads on the pool,
    // its changes in order on the serial worker.
    std::set<std::string_view> pool, in_order;
    for (const CommandSpec& c : table) {
        if (c.runs == RunsOn::worker_pool) pool.insert(c.name);
        if (c.runs == RunsOn::in_order) in_order.insert(c.name);
    }
    EXPECT_EQ(pool, (std::set<std::string_view>{"connect_server", "offline_status", "offline_pending",
                                                "offline_read_data", "offline_read_receipt",
                                                "offline_check_connection"}));
    EXPECT_EQ(in_order, (std::set<std::string_view>{"offline_save_data", "offline_create_order",
                                                    "offline_mark_sent", "offline_mark_failed", "offline_retry",
                                                    "offline_clear", "offline_wipe"}));
    EXPECT_EQ(find_command("Read_Settings"), nullptr);
}

std::string acl_text(std::string_view command) { return "Command " + std::string(command) + " not allowed by ACL"; }

// The whole calling rule: every command against every kind of caller,
// before and after a grant, with the exact answer.
TEST(CallingRule, EveryCommandForEveryCaller) {
    const Caller own = local_caller();
    const Caller settings_window = local_caller("cai-dat");
    const Caller granted = server_caller("https://spa1.example/backoffice/don-hang?x=1");
    const Caller granted_root = server_caller("https://spa1.example/");
    const Caller popup = server_caller("https://spa1.example/in/hoa-don/12", "in-4");
    const Caller strangers[] = {
        server_caller("https://spa2.example/backoffice"),
        server_caller("https://spa1.example:8443/backoffice"),
        server_caller("https://spa1.example.evil.example/backoffice"),
        server_caller("https://spa1.example"),
        server_caller("http://spa1.example/backoffice"),
        server_caller(""),
        server_caller("ondessa://app.evil/index.html"),
    };

    AccessControl acl;
    for (const CommandSpec& c : command_table()) {
        const bool own_static = c.name != "offline_wipe";
        EXPECT_EQ(acl.refusal(c.name, own), own_static ? std::nullopt : std::optional(acl_text(c.name))) << c.name;
        EXPECT_EQ(acl.refusal(c.name, granted), acl_text(c.name)) << c.name << " before any grant";
    }

    acl.grant_origin("https://spa1.example");
    for (const CommandSpec& c : command_table()) {
        const std::optional<std::string> server =
            kServerCallable.count(std::string(c.name)) ? std::nullopt : std::optional(acl_text(c.name));
        EXPECT_EQ(acl.refusal(c.name, own), std::nullopt) << c.name;
        EXPECT_EQ(acl.refusal(c.name, settings_window), std::nullopt) << c.name;
        for (const Caller& page : {granted, granted_root, popup}) {
            EXPECT_EQ(acl.refusal(c.name, page), server) << c.name << " from " << page.page_address;
        }
        for (const Caller& stranger : strangers) {
            EXPECT_EQ(acl.refusal(c.name, stranger), acl_text(c.name)) << c.name << " from " << stranger.page_address;
        }
    }

    // Names the table lacks, however close to one it has.
    for (const char* name : {"format_disk", "Read_Settings", "read-settings", "desktop-information", ""}) {
        EXPECT_EQ(acl.refusal(name, own), acl_text(name)) << name;
        EXPECT_EQ(acl.refusal(name, granted), acl_text(name)) << name;
    }
}

// The rule read from a row alone: the page tests, which the table's server
// grant never reaches, answer a non-own caller the grant let through.
TEST(CallingRule, RowsAgainstStandings) {
    const CallerStanding own{true, false, false};
    const CallerStanding own_after_grant{true, false, true};
    const CallerStanding server{false, true, true};
    const CallerStanding stranger{false, false, true};
    const std::string settings_text = "Chỉ đổi được trong cửa sổ Cài đặt ứng dụng.";
    const std::string own_text = "Chỉ dùng trong trang của ứng dụng.";
    struct Case {
        Callers callers;
        PageTest test;
        CallerStanding caller;
        std::optional<std::string> answer;
    } cases[] = {
        {Callers::own_pages, PageTest::none, own, std::nullopt},
        {Callers::own_pages, PageTest::none, server, acl_text("x")},
        {Callers::own_pages, PageTest::own_page, own, std::nullopt},
        {Callers::own_pages, PageTest::settings_page, server, acl_text("x")},
        {Callers::own_and_server, PageTest::none, server, std::nullopt},
        {Callers::own_and_server, PageTest::none, stranger, acl_text("x")},
        {Callers::own_and_server, PageTest::settings_page, server, settings_text},
        {Callers::own_and_server, PageTest::own_page, server, own_text},
        {Callers::own_and_server, PageTest::own_page, own, std::nullopt},
        {Callers::own_and_server, PageTest::own_page, stranger, acl_text("x")},
        {Callers::server_grant, PageTest::none, own, acl_text("x")},
        {Callers::server_grant, PageTest::none, own_after_grant, std::nullopt},
        {Callers::server_grant, PageTest::none, server, std::nullopt},
        {Callers::server_grant, PageTest::none, stranger, acl_text("x")},
        {Callers::server_grant, PageTest::own_page, server, own_text},
    };
    for (const Case& c : cases) {
        const CommandSpec row{"x", {}, c.callers, c.test, RunsOn::event_loop};
        EXPECT_EQ(call_refusal("x", &row, c.caller), c.answer)
            << static_cast<int>(c.callers) << " " << static_cast<int>(c.test) << " own " << c.caller.own_page
            << " server " << c.caller.granted_server << " grant " << c.caller.any_grant;
    }
    EXPECT_EQ(call_refusal("nope", nullptr, own), acl_text("nope"));
}

TEST(Grants, EachOriginIsGrantedOnce) {
    AccessControl acl;
    acl.grant_origin("https://spa1.example");
    acl.grant_origin("https://spa1.example");
    acl.grant_origin("http://localhost:8080");
    EXPECT_EQ(acl.granted_origins(),
              (std::vector<std::string>{"https://spa1.example", "http://localhost:8080"}));
    EXPECT_EQ(acl.refusal("desktop_information", server_caller("http://localhost:8080/backoffice")), std::nullopt);
}

TEST(Grants, OriginsThatWouldWidenTheirPagesAreRefused) {
    AccessControl acl;
    for (const char* bad : {"https://*", "https://spa1.example/x", "https://a@b.example", "*",
                            "spa1.example", "https://", "https://sp a.example"}) {
        acl.grant_origin(bad);
    }
    EXPECT_TRUE(acl.granted_origins().empty());
    EXPECT_TRUE(acl.refusal("desktop_information", server_caller("https://x.example/")).has_value());
    EXPECT_TRUE(acl.refusal("offline_wipe", local_caller()).has_value());
}

TEST(Grants, ConcurrentGrantsOfOneOriginRecordItOnce) {
    AccessControl acl;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { acl.grant_origin("https://spa1.example"); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(acl.granted_origins().size(), 1u);
}

TEST(LocalPages, OnlyTheLocalOriginIsLocal) {
    struct Case {
        const char* address;
        bool local;
    } cases[] = {
        {"ondessa://app/index.html#thiet-lap", true},
        {"ondessa://app/mat-mang.html?in=may&ma=1", true},
        {"ondessa://app", true},
        {"ondessa://app.evil/index.html", false},
        {"ondessa://app:80/index.html", false},
        {"ondessa://apple/index.html", false},
        {"https://app/index.html", false},
        {"https://spa1.example/ondessa://app/", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_local_page(c.address), c.local) << c.address;
}

}  // namespace
}  // namespace ondessa
