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

bool allowed(const AccessControl& acl, std::string_view command, const Caller& caller) {
    return !acl.refusal(command, caller).has_value();
}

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

TEST(Permissions, IdentifiersUseHyphens) {
    EXPECT_EQ(allow_permission("desktop_information"), "allow-desktop-information");
    EXPECT_EQ(deny_permission("offline_mark_sent"), "deny-offline-mark-sent");
}

TEST(Permissions, ServerGrantRecordIsExact) {
    Capability c = server_origin_capability("https://spa1.example", 3);
    EXPECT_EQ(c.identifier, "may-chu-spa-3");
    EXPECT_EQ(c.description, "");
    EXPECT_EQ(c.remote_patterns, std::vector<std::string>{"https://spa1.example/*"});
    EXPECT_TRUE(c.local);
    EXPECT_EQ(c.windows, std::vector<std::string>{"*"});
    EXPECT_EQ(c.webviews, std::vector<std::string>{"*"});
    EXPECT_EQ(c.permissions,
              (std::vector<std::string>{
                  "allow-desktop-information", "allow-open-settings", "allow-open-external",
                  "allow-list-printers", "allow-print-page", "allow-pending-update",
                  "allow-install-update", "allow-reload-main-window", "allow-offline-status",
                  "allow-offline-save-data", "allow-offline-pending", "allow-offline-mark-sent",
                  "allow-offline-mark-failed", "allow-offline-clear", "allow-offline-open",
                  "allow-offline-banner-ack", "allow-offline-wipe"}));
}

// Every command against every kind of caller, before and after a grant.
TEST(Permissions, Matrix) {
    AccessControl acl;
    const Caller local = local_caller();
    const Caller settings_window = local_caller("cai-dat");
    const Caller granted = server_caller("https://spa1.example/backoffice/don-hang?x=1");
    const Caller popup = server_caller("https://spa1.example/in/hoa-don/12", "in-4");
    const Caller other_origin = server_caller("https://spa2.example/backoffice");
    const Caller other_port = server_caller("https://spa1.example:8443/backoffice");
    const Caller look_alike = server_caller("https://spa1.example.evil.example/backoffice");
    const Caller unreadable = server_caller("");

    for (const CommandSpec& c : command_table()) {
        bool local_static = c.name != "offline_wipe";
        EXPECT_EQ(allowed(acl, c.name, local), local_static) << c.name;
        EXPECT_FALSE(allowed(acl, c.name, granted)) << c.name << " before any grant";
    }

    acl.grant_origin("https://spa1.example");
    for (const CommandSpec& c : command_table()) {
        std::string name(c.name);
        bool server = kServerCallable.count(name) > 0;
        EXPECT_TRUE(allowed(acl, c.name, local)) << name;
        EXPECT_TRUE(allowed(acl, c.name, settings_window)) << name;
        EXPECT_EQ(allowed(acl, c.name, granted), server) << name;
        EXPECT_EQ(allowed(acl, c.name, popup), server) << name;
        for (const Caller& stranger : {other_origin, other_port, look_alike, unreadable}) {
            EXPECT_FALSE(allowed(acl, c.name, stranger)) << name << " from " << stranger.page_address;
        }
    }
}

TEST(Permissions, RefusalTextNamesTheCommand) {
    AccessControl acl;
    acl.grant_origin("https://spa1.example");
    EXPECT_EQ(acl.refusal("read_settings", server_caller()), "Command read_settings not allowed by ACL");
    EXPECT_EQ(acl.refusal("format_disk", local_caller()), "Command format_disk not allowed by ACL");
    EXPECT_EQ(acl.refusal("Read_Settings", local_caller()), "Command Read_Settings not allowed by ACL");
}

TEST(Permissions, OfflineWipeOpensToLocalPagesWithTheFirstGrant) {
    AccessControl acl;
    EXPECT_EQ(acl.refusal("offline_wipe", local_caller()), "Command offline_wipe not allowed by ACL");
    acl.grant_origin("https://spa1.example");
    EXPECT_FALSE(acl.refusal("offline_wipe", local_caller()).has_value());
}

TEST(Permissions, EachOriginIsGrantedOnce) {
    AccessControl acl;
    acl.grant_origin("https://spa1.example");
    acl.grant_origin("https://spa1.example");
    acl.grant_origin("http://localhost:8080");
    EXPECT_EQ(acl.granted_origins(),
              (std::vector<std::string>{"https://spa1.example", "http://localhost:8080"}));
    auto caps = acl.capabilities();
    ASSERT_EQ(caps.size(), 3u);  // the static set and two grants
    EXPECT_EQ(caps[1].identifier, "may-chu-spa-1");
    EXPECT_EQ(caps[2].identifier, "may-chu-spa-2");
}

TEST(Permissions, OriginsThatWouldWidenTheirPatternAreRefused) {
    AccessControl acl;
    for (const char* bad : {"https://*", "https://spa1.example/x", "https://a@b.example", "*",
                            "spa1.example", "https://", "https://sp a.example"}) {
        acl.grant_origin(bad);
    }
    EXPECT_TRUE(acl.granted_origins().empty());
    EXPECT_FALSE(allowed(acl, "desktop_information", server_caller("https://x.example/")));
}

TEST(Permissions, ConcurrentGrantsOfOneOriginAddOneCapability) {
    AccessControl acl;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { acl.grant_origin("https://spa1.example"); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(acl.capabilities().size(), 2u);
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

TEST(Permissions, PatternMatching) {
    EXPECT_TRUE(pattern_matches("*", ""));
    EXPECT_TRUE(pattern_matches("https://a.example/*", "https://a.example/"));
    EXPECT_TRUE(pattern_matches("https://a.example/*", "https://a.example/x/y?z#w"));
    EXPECT_FALSE(pattern_matches("https://a.example/*", "https://a.example"));
    EXPECT_FALSE(pattern_matches("https://a.example/*", "https://a.example:1/"));
    EXPECT_TRUE(pattern_matches("a*b*c", "aXbYbc"));
    EXPECT_FALSE(pattern_matches("a*b*c", "aXbYbcd"));
}

}  // namespace
}  // namespace ondessa
