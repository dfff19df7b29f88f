#include "core/app/app_windows.hpp"

#include <algorithm>

#include "core/app/local_pages.hpp"
#include "core/connectivity/connectivity.hpp"
#include "core/server/server_address.hpp"
#include "core/server/server_requests.hpp"
#include "core/server/url.hpp"
#include "core/store/offline_data.hpp"

namespace ondessa {
namespace {

std::atomic<unsigned> window_counter{0};

}  // namespace

std::string local_page_address(std::string_view page) {
    return std::string(kLocalOrigin) + "/" + std::string(page);
}

unsigned next_window_number() { return window_counter.fetch_add(1) + 1; }

std::string numbered_window_label(unsigned number) {
    return std::string(kNumberedWindowPrefix) + std::to_string(number);
}

std::string missing_window_message(std::string_view label) {
    return "Không tìm thấy cửa sổ " + std::string(label) + ".";
}

WindowSpec main_window_spec(std::string first_address) {
    WindowSpec spec;
    spec.label = kMainWindowLabel;
    spec.title = "Ondessa";
    spec.first_address = std::move(first_address);
    spec.width = 1366;
    spec.height = 860;
    spec.min_width = 1024;
    spec.min_height = 640;
    spec.maximized = true;
    return spec;
}

WindowSpec fit_to_screen(WindowSpec spec, ScreenArea screen) {
    if (screen.width <= 0 || screen.height <= kTitleBarAllowance) return spec;
    const int width = screen.width, height = screen.height - kTitleBarAllowance;
    spec.width = std::min(spec.width, width);
    spec.height = std::min(spec.height, height);
    if (spec.min_width) spec.min_width = std::min(*spec.min_width, width);
    if (spec.min_height) spec.min_height = std::min(*spec.min_height, height);
    return spec;
}

WindowSpec settings_window_spec() {
    WindowSpec spec;
    spec.label = kSettingsWindowLabel;
    spec.title = "Cài đặt ứng dụng Ondessa";
    spec.first_address = local_page_address(kSettingsPage);
    spec.width = 560;
    spec.height = 720;
    spec.resizable = false;
    return spec;
}

WindowSpec print_window_spec(unsigned number, std::string address) {
    WindowSpec spec;
    spec.label = numbered_window_label(number);
    spec.title = "In thử";
    spec.first_address = std::move(address);
    spec.width = 420;
    spec.height = 640;
    return spec;
}

WindowSpec popup_window_spec(unsigned number) {
    WindowSpec spec;
    spec.label = numbered_window_label(number);
    spec.title = "Ondessa";
    spec.first_address = "about:blank";
    spec.width = 480;
    spec.height = 760;
    return spec;
}

std::optional<std::string> saved_server_origin(ApplicationState& state) {
    return saved_server_origin(state.settings.copy());
}

void open_externally(WindowShell& shell, std::string_view address) {
    if (has_external_prefix(address)) shell.open_with_default_handler(address);
}

Status open_back_office(Application& app, std::string_view origin) {
    std::string address = std::string(origin) + "/backoffice";
    if (!parse_url(address)) return error("Địa chỉ không hợp lệ.");
    WindowShell& shell = *app.shell;
    if (!shell.has_window(kMainWindowLabel)) return error("Không tìm thấy cửa sổ chính.");
    if (Status moved = shell.navigate(kMainWindowLabel, address); !moved) return moved;
    shell.focus(kMainWindowLabel);
    return Status::success();
}

void open_offline_page(Application& app) {
    WindowShell& shell = *app.shell;
    if (!shell.has_window(kMainWindowLabel)) return;
    (void)shell.navigate(kMainWindowLabel, local_page_address(kOfflinePage));
    shell.focus(kMainWindowLabel);
}

FirstPage choose_first_page(Application& app, ReachabilityProbe probe) {
    std::optional<std::string> origin = saved_server_origin(app.state);
    if (!origin) return {local_page_address(kSetupPage), true};
    app.state.access.grant_origin(*origin);
    // The probe is only worth its wait when there is data to work offline with.
    std::shared_ptr<OfflineStore> store = app.state.offline_store.current();
    if (store && holds_data(*store) && !probe(app, *origin)) {
        return {local_page_address(kOfflinePage), false};
    }
    return {*origin + "/backoffice", true};
}

bool startup_probe(Application& app, std::string_view origin) {
    return app.http != nullptr && probe_reachability(*app.http, origin, kStartupProbeSeconds);
}

}  // namespace ondessa
