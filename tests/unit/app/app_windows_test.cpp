#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include "core/app/app_windows.hpp"
#include "core/connectivity/connectivity.hpp"
#include "core/store/offline_data.hpp"
#include "support/fake_http.hpp"
#include "support/fake_shell.hpp"
#include "support/store_fixture.hpp"

namespace ondessa {
namespace {

using testing::FakeHttpClient;
using testing::FakeShell;
using testing::local_caller;
using testing::server_caller;

TEST(ExternalOpener, OnlyFourExactPrefixes) {
    FakeShell shell;
    for (const char* a : {"https://x.example/", "http://x.example/", "mailto:a@b.example", "tel:0901",
                          "HTTPS://x.example/", "ftp://x.example/", "file:///etc", "ondessa://app/index.html",
                          " https://x.example/", "javascript:1"}) {
        open_externally(shell, a);
    }
    EXPECT_EQ(shell.opened_externally,
              (std::vector<std::string>{"https://x.example/", "http://x.example/", "mailto:a@b.example", "tel:0901"}));
}

TEST(WindowSpecs, SizesTitlesAndLabels) {
    WindowSpec main = main_window_spec("ondessa://app/index.html#thiet-lap");
    EXPECT_EQ(main.label, "chinh");
    EXPECT_EQ(main.title, "Ondessa");
    EXPECT_EQ(std::tie(main.width, main.height), std::make_tuple(1366, 860));
    EXPECT_EQ(main.min_width, 1024);
    EXPECT_EQ(main.min_height, 640);
    EXPECT_TRUE(main.maximized);
    WindowSpec settings = settings_window_spec();
    EXPECT_EQ(settings.first_address, "ondessa://app/index.html#cai-dat");
    EXPECT_EQ(settings.title, "Cài đặt ứng dụng Ondessa");
    EXPECT_FALSE(settings.resizable);
    EXPECT_EQ(std::tie(settings.width, settings.height), std::make_tuple(560, 720));
    WindowSpec print = print_window_spec(3, "ondessa://app/index.html#in-thu");
    EXPECT_EQ(print.label, "in-3");
    EXPECT_EQ(print.title, "In thử");
    EXPECT_EQ(std::tie(print.width, print.height), std::make_tuple(420, 640));
    WindowSpec popup = popup_window_spec(4);
    EXPECT_EQ(popup.first_address, "about:blank");
    EXPECT_EQ(std::tie(popup.width, popup.height), std::make_tuple(480, 760));
}

TEST(WindowNumbers, CountUpAcrossThreadsWithoutReuse) {
    std::set<unsigned> seen;
    std::mutex m;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int k = 0; k < 100; ++k) {
                unsigned n = next_window_number();
                std::lock_guard lock(m);
                EXPECT_TRUE(seen.insert(n).second);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(seen.size(), 400u);
    EXPECT_EQ(*seen.rbegin() - *seen.begin(), 399u);
}

struct WindowCommands : ::testing::Test {
    testing::TestApplication t;
    FakeShell shell;
    FakeHttpClient http;
    void SetUp() override {
        t.app.shell = &shell;
        t.app.http = &http;
        ASSERT_TRUE(shell.build_window(main_window_spec(local_page_address(kSetupPage))).ok());
    }
};

TEST_F(WindowCommands, OpenSettingsOnce) {
    ASSERT_TRUE(t.call("open_settings", json::object(), local_caller()).ok());
    ASSERT_TRUE(t.call("open_settings", json::object(), local_caller()).ok());
    EXPECT_EQ(shell.built.size(), 2u) << "the main window and one settings window";
    EXPECT_EQ(shell.focused, std::vector<std::string>{"cai-dat"});
    shell.refuse_windows = true;
    shell.close("cai-dat");
    EXPECT_EQ(t.call("open_settings", json::object(), local_caller()).error(), "Không tạo được cửa sổ.");
}

TEST_F(WindowCommands, ReloadAndOfflineOpen) {
    EXPECT_EQ(t.call("reload_main_window", json::object(), local_caller()).error(), "Chưa có địa chỉ phần mềm.");
    t.state.settings.with([](ApplicationSettings& s) { s.server_address = "Spa1.Example/"; });
    ASSERT_TRUE(t.call("reload_main_window", json::object(), local_caller()).ok());
    EXPECT_EQ(shell.windows["chinh"], "https://spa1.example/backoffice");

    ASSERT_TRUE(t.call("offline_open", json::object(), local_caller()).ok());
    EXPECT_EQ(shell.windows["chinh"], "ondessa://app/mat-mang.html");

    shell.close("chinh");
    ASSERT_TRUE(shell.build_window(settings_window_spec()).ok());
    EXPECT_EQ(t.call("reload_main_window", json::object(), local_caller("cai-dat")).error(),
              "Không tìm thấy cửa sổ chính.");
    EXPECT_TRUE(t.call("offline_open", json::object(), local_caller("cai-dat"))->is_null());
    EXPECT_FALSE(shell.has_window("chinh"));
}

TEST_F(WindowCommands, OpenExternalAlwaysAnswersNull) {
    EXPECT_TRUE(t.call("open_external", json::object{{"address", "ftp://x"}}, local_caller())->is_null());
    EXPECT_TRUE(t.call("open_external", json::object{{"address", "tel:0901"}}, local_caller())->is_null());
    EXPECT_EQ(shell.opened_externally, std::vector<std::string>{"tel:0901"});
}

const char* kRelease = R"({"ung_dung":"ondessa","phien_ban":"1.2.0"})";

TEST_F(WindowCommands, ConnectFromTheSettingsWindow) {
    ASSERT_TRUE(shell.build_window(settings_window_spec()).ok());
    http.push(testing::ok_response(kRelease));
    Result<json::value> r = t.call("connect_server", json::object{{"address", " Spa1.Example/ "}}, local_caller("cai-dat"));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, "https://spa1.example");
    EXPECT_EQ(http.requests().at(0).url, "https://spa1.example/tai-ung-dung/may-tinh/phien-ban.json");
    EXPECT_EQ(t.state.settings.copy().server_address, "https://spa1.example");
    EXPECT_EQ(t.files.files.at(t.state.settings_path), serialize_settings(t.state.settings.copy()));
    EXPECT_EQ(shell.windows["chinh"], "https://spa1.example/backoffice");
    EXPECT_EQ(shell.server_address_changes, 1) << "the shell's rules follow the new address";
    EXPECT_EQ(shell.closed, std::vector<std::string>{"cai-dat"});
    EXPECT_EQ(t.state.access.granted_origins(), std::vector<std::string>{"https://spa1.example"});
    EXPECT_TRUE(t.call("desktop_information", json::object(), server_caller()).ok());
}

TEST_F(WindowCommands, ConnectFromTheSetupPageClosesNothing) {
    http.push(testing::ok_response(kRelease));
    ASSERT_TRUE(t.call("connect_server", json::object{{"address", "http://127.0.0.1:8765"}}, local_caller()).ok());
    EXPECT_EQ(shell.windows["chinh"], "http://127.0.0.1:8765/backoffice");
    EXPECT_TRUE(shell.closed.empty());
}

TEST_F(WindowCommands, FailedConnectChangesNothing) {
    struct Case {
        const char* address;
        std::optional<HttpOutcome> answer;
        std::string error;
    } cases[] = {
        {"  /// ", std::nullopt, "Chưa nhập địa chỉ phần mềm."},
        {"http://spa1.example", std::nullopt,
         "Phần mềm chỉ kết nối qua https. Nhập địa chỉ không có http://, ví dụ: spa-cua-ban.example"},
        {"spa1.example", testing::transport_error(), "Không kết nối được. Kiểm tra mạng và địa chỉ phần mềm."},
        {"spa1.example", testing::status_error(404),
         "Máy chủ trả mã 404. Kiểm tra lại địa chỉ, hoặc phần mềm của spa chưa cập nhật bản có ứng dụng máy tính."},
        {"spa1.example", testing::ok_response("<html></html>"), "Địa chỉ này không phải phần mềm Ondessa."},
    };
    ASSERT_TRUE(shell.build_window(settings_window_spec()).ok());
    for (const Case& c : cases) {
        if (c.answer) http.push(*c.answer);
        EXPECT_EQ(t.call("connect_server", json::object{{"address", c.address}}, local_caller("cai-dat")).error(), c.error);
    }
    EXPECT_TRUE(t.files.files.empty());
    EXPECT_EQ(t.state.settings.copy().server_address, std::nullopt);
    EXPECT_EQ(shell.windows["chinh"], "ondessa://app/index.html#thiet-lap");
    EXPECT_TRUE(shell.closed.empty());
    EXPECT_TRUE(t.state.access.granted_origins().empty());
}

TEST_F(WindowCommands, ConnectRunsOnTheWorkerPoolAndFinishesOnTheEventLoop) {
    http.push(testing::ok_response(kRelease));
    std::optional<Result<std::string>> answer;
    t.dispatcher.handle_call("connect_server", json::object{{"address", "spa1.example"}}, local_caller(),
                             [&](Result<std::string> r) { answer.emplace(std::move(r)); });
    EXPECT_TRUE(http.requests().empty()) << "nothing on the event loop";
    ASSERT_EQ(t.tasks.blocking.size(), 1u);
    t.tasks.blocking.front()();
    t.tasks.blocking.pop_front();
    EXPECT_EQ(http.requests().size(), 1u);
    EXPECT_EQ(shell.windows["chinh"], "ondessa://app/index.html#thiet-lap") << "windows move on the event loop";
    t.tasks.drain();
    EXPECT_EQ(shell.windows["chinh"], "https://spa1.example/backoffice");
    EXPECT_EQ(answer->value(), "\"https://spa1.example\"");
}

TEST_F(WindowCommands, ConnectionCheckSetsTheFlag) {
    EXPECT_EQ(*t.call("offline_check_connection", json::object(), local_caller()), false);
    EXPECT_TRUE(http.requests().empty()) << "no address, no request";
    EXPECT_TRUE(t.state.online);
    t.state.settings.with([](ApplicationSettings& s) { s.server_address = "spa1.example"; });
    http.push(testing::status_error(502));
    EXPECT_EQ(*t.call("offline_check_connection", json::object(), local_caller()), false);
    EXPECT_FALSE(t.state.online);
    http.push(testing::status_error(503));
    EXPECT_EQ(*t.call("offline_check_connection", json::object(), local_caller()), true);
    EXPECT_TRUE(t.state.online);
    EXPECT_TRUE(http.requests().back().headers_only);
    EXPECT_EQ(http.requests().back().connect_timeout, std::chrono::seconds(5));
    EXPECT_EQ(http.requests().back().overall_timeout, std::chrono::seconds(7));
}

TEST(Reachability, StatusTable) {
    const std::pair<HttpOutcome, bool> cases[] = {
        {testing::ok_response(""), true},         {testing::status_error(404), true},
        {testing::status_error(499), true},       {testing::status_error(503), true},
        {testing::status_error(500), false},      {testing::status_error(502), false},
        {testing::status_error(504), false},      {testing::transport_error(), false},
        {testing::transport_error(TransportFailure::timeout), false},
    };
    for (const auto& [outcome, up] : cases) {
        FakeHttpClient http;
        http.push(outcome);
        EXPECT_EQ(probe_reachability(http, "https://spa1.example", 3), up);
        EXPECT_EQ(http.requests().at(0).overall_timeout, std::chrono::seconds(5));
    }
}

bool probe_up(Application&, std::string_view) { return true; }
bool probe_down(Application&, std::string_view) { return false; }
int probes = 0;
bool probe_counted(Application&, std::string_view) { return ++probes, false; }

TEST(FirstPage, Choice) {
    testing::StoreApplication t;
    probes = 0;
    EXPECT_EQ(choose_first_page(*t.app, probe_counted).address, "ondessa://app/index.html#thiet-lap");
    t.state->settings.with([](ApplicationSettings& s) { s.server_address = "ftp://x"; });
    EXPECT_EQ(choose_first_page(*t.app, probe_counted).address, "ondessa://app/index.html#thiet-lap");
    EXPECT_TRUE(t.state->access.granted_origins().empty());

    t.state->settings.with([](ApplicationSettings& s) { s.server_address = "spa1.example"; });
    FirstPage no_data = choose_first_page(*t.app, probe_counted);
    EXPECT_EQ(no_data.address, "https://spa1.example/backoffice") << "no data: no probe, back office";
    EXPECT_EQ(probes, 0);
    EXPECT_EQ(t.state->access.granted_origins(), std::vector<std::string>{"https://spa1.example"});

    ASSERT_TRUE(save_data(t.store(), json::parse(R"({"loai":"day-du"})"), "u").ok());
    EXPECT_EQ(choose_first_page(*t.app, probe_up).address, "https://spa1.example/backoffice");
    FirstPage down = choose_first_page(*t.app, probe_down);
    EXPECT_EQ(down.address, "ondessa://app/mat-mang.html");
    EXPECT_FALSE(down.online);
}

// Every window fits the screen it opens on, title bar included.
TEST(WindowSpecs, FitTheScreen) {
    const struct {
        ScreenArea screen;
        int width, height;
    } cases[] = {
        {{1280, 720}, 560, 672},   // the settings window on a small screen
        {{1366, 768}, 560, 720},   // fits as it is
        {{1920, 1050}, 560, 720},  // a work area without the panel
        {{0, 0}, 560, 720},        // unknown: as asked
    };
    for (const auto& c : cases) {
        WindowSpec fitted = fit_to_screen(settings_window_spec(), c.screen);
        EXPECT_EQ(fitted.width, c.width) << c.screen.width << "x" << c.screen.height;
        EXPECT_EQ(fitted.height, c.height) << c.screen.width << "x" << c.screen.height;
    }
    WindowSpec main = fit_to_screen(main_window_spec("ondessa://app/index.html"), {1024, 600});
    EXPECT_EQ(main.min_width, 1024);
    EXPECT_EQ(main.min_height, 600 - kTitleBarAllowance) << "its minimum too";
}

}  // namespace
}  // namespace ondessa
