#include "core/app/connection_watch.hpp"

#include "core/app/app_windows.hpp"
#include "core/app/local_pages.hpp"
#include "core/store/offline_data.hpp"

namespace ondessa {
namespace {

bool main_window_shows_local_page(WindowShell& shell) {
    std::optional<std::string> address = shell.current_address(kMainWindowLabel);
    return address && is_local_page(*address);
}

}  // namespace

void notify_main_window(Application& app, ConnectionEvent event) {
    if (app.shell == nullptr || !app.shell->has_window(kMainWindowLabel)) return;
    WindowShell& shell = *app.shell;
    shell.evaluate_script(kMainWindowLabel, connection_script(event, main_window_shows_local_page(shell)));
}

bool announce_loss(Application& app) {
    if (app.shell == nullptr || !app.shell->has_window(kMainWindowLabel)) return false;
    WindowShell& shell = *app.shell;
    if (main_window_shows_local_page(shell)) {
        shell.evaluate_script(kMainWindowLabel, connection_script(ConnectionEvent::lost, true));
        return false;
    }
    // Cleared before the page can answer, so only an answer to this loss counts.
    app.state.banner_acknowledged.store(false);
    shell.evaluate_script(kMainWindowLabel, connection_script(ConnectionEvent::lost, false));
    return true;
}

bool delayed_switch_wanted(Application& app) {
    ApplicationState& state = app.state;
    if (state.banner_acknowledged.load() || state.online.load()) return false;
    std::shared_ptr<OfflineStore> store = state.offline_store.current();
    return store && holds_data(*store);
}

std::optional<std::string> ApplicationMonitorHost::server_origin() { return saved_server_origin(app_.state); }

void ApplicationMonitorHost::open_offline_page() {
    if (app_.shell != nullptr) ondessa::open_offline_page(app_);
}

void start_connectivity_monitor(Application& app) {
    // Never freed: the thread that uses it runs until the process ends.
    start_connectivity_monitor(*new ApplicationMonitorHost(app));
}

}  // namespace ondessa
