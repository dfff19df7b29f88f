#pragma once
// What the connectivity monitor reads and acts on in the application: the
// saved address, the shared flags, the main window and the store.

#include <optional>
#include <string>

#include "core/app/application.hpp"
#include "core/connectivity/connectivity_monitor.hpp"

namespace ondessa {

// On the event loop: evaluates the event's script in the main window, if any.
void notify_main_window(Application& app, ConnectionEvent event);
// On the event loop: tells the main window's page that the server is lost.
// True when that page is the spa's, which is then given the delayed switch.
bool announce_loss(Application& app);
// After the grace period: whether the main window should go to the offline
// page (no acknowledgement, still offline, a readable snapshot on the machine).
bool delayed_switch_wanted(Application& app);

class ApplicationMonitorHost final : public MonitorHost {
public:
    explicit ApplicationMonitorHost(Application& app) : app_(app) {}

    TaskRunner& tasks() override { return app_.tasks; }
    std::optional<std::string> server_origin() override;
    HttpClient* http() override { return app_.http; }
    MonitorFlags flags() override { return {app_.state.online, app_.state.slow}; }
    void notify(ConnectionEvent event) override { notify_main_window(app_, event); }
    bool announce_loss() override { return ondessa::announce_loss(app_); }
    bool delayed_switch_wanted() override { return ondessa::delayed_switch_wanted(app_); }
    void open_offline_page() override;

private:
    Application& app_;
};

// The monitor's thread on this application, until the process ends; `app`
// must live as long.
void start_connectivity_monitor(Application& app);

}  // namespace ondessa
