#include "core/connectivity/connectivity_monitor.hpp"

#include <limits>
#include <thread>

#include "core/app/app_windows.hpp"
#include "core/app/local_pages.hpp"
#include "core/connectivity/connectivity.hpp"
#include "core/server/server_requests.hpp"
#include "core/store/offline_data.hpp"

namespace ondessa {
namespace {

void saturating_increment(std::uint32_t& counter) {
    if (counter != std::numeric_limits<std::uint32_t>::max()) ++counter;
}

bool main_window_shows_local_page(WindowShell& shell) {
    std::optional<std::string> address = shell.current_address(kMainWindowLabel);
    return address && is_local_page(*address);
}

}  // namespace

std::string_view connection_script(ConnectionEvent event, bool local_page) {
    switch (event) {
        case ConnectionEvent::lost:
            return local_page ? "window.__ondessaKetNoi && window.__ondessaKetNoi(false)"
                              : "window.__ondessaMatMang && window.__ondessaMatMang()";
        case ConnectionEvent::slow:
            return local_page ? "window.__ondessaKetNoi && window.__ondessaKetNoi(true, true)"
                              : "window.__ondessaMatMang && window.__ondessaMatMang(true)";
        case ConnectionEvent::back:
            return local_page ? "window.__ondessaKetNoi && window.__ondessaKetNoi(true, false)"
                              : "window.__ondessaCoMang && window.__ondessaCoMang()";
    }
    return {};
}

std::uint64_t whole_milliseconds(std::chrono::nanoseconds elapsed) {
    if (elapsed.count() < 0) return 0;
    auto count = static_cast<std::uint64_t>(elapsed.count());
    return count / 1000000000u * 1000u + count % 1000000000u / 1000000u;
}

Measurement classify_measurement(const HttpOutcome& outcome, std::uint64_t elapsed_ms) {
    if (const auto* status = std::get_if<HttpStatusError>(&outcome)) {
        return status->status == 404 ? Measurement::missing : Measurement::slow;
    }
    if (!std::holds_alternative<HttpResponse>(outcome)) return Measurement::slow;
    if (elapsed_ms < 2000) return Measurement::fast;
    if (elapsed_ms <= 4000) return Measurement::medium;
    return Measurement::slow;
}

Measurement measure_response_time(HttpClient& client, std::string_view origin) {
    HttpRequest request;
    request.url = std::string(origin) + std::string(kResponseTimePath);
    request.connect_timeout = kResponseTimeTimeouts.connect;
    request.overall_timeout = kResponseTimeTimeouts.overall;
    request.headers_only = true;
    auto start = std::chrono::steady_clock::now();
    HttpOutcome outcome = client.get(request);
    auto elapsed = std::chrono::steady_clock::now() - start;
    return classify_measurement(outcome, whole_milliseconds(elapsed));
}

ProbeDecision MonitorStateMachine::after_probe(bool reachable, MonitorFlags flags) {
    ProbeDecision decision;
    if (reachable) {
        if (!flags.online.load()) {
            flags.online.store(true);
            decision.notify = ConnectionEvent::back;
        }
        counters_.failures = 0;
        decision.slow_before = flags.slow.load();
        decision.measure = decision.slow_before || counters_.cycle % 3 == 0;
        return decision;
    }
    saturating_increment(counters_.failures);
    if (counters_.failures >= 2 && flags.online.load()) {
        flags.online.store(false);
        flags.slow.store(false);
        decision.declare_loss = true;
        counters_.fast_measurements = 0;
        counters_.slow_measurements = 0;
    }
    return decision;
}

std::optional<ConnectionEvent> MonitorStateMachine::after_measurement(Measurement outcome,
                                                                      bool slow_before,
                                                                      MonitorFlags flags) {
    switch (outcome) {
        case Measurement::fast:
            counters_.slow_measurements = 0;
            saturating_increment(counters_.fast_measurements);
            if (counters_.fast_measurements >= 3 && slow_before) {
                counters_.fast_measurements = 0;
                flags.slow.store(false);
                return ConnectionEvent::back;
            }
            return std::nullopt;
        case Measurement::medium:
            counters_.slow_measurements = 0;
            counters_.fast_measurements = 0;
            return std::nullopt;
        case Measurement::missing:
            counters_.slow_measurements = 0;
            counters_.fast_measurements = 0;
            if (slow_before) {
                flags.slow.store(false);
                return ConnectionEvent::back;
            }
            return std::nullopt;
        case Measurement::slow:
            saturating_increment(counters_.slow_measurements);
            counters_.fast_measurements = 0;
            if (counters_.slow_measurements >= 2 && !slow_before) {
                flags.slow.store(true);
                return ConnectionEvent::slow;
            }
            return std::nullopt;
    }
    return std::nullopt;
}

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

ConnectivityMonitor::ConnectivityMonitor(Application& app)
    : start_delayed_switch([](std::function<void()> job) {
          std::thread([job = std::move(job)] {
              std::this_thread::sleep_for(kBannerGrace);
              job();
          }).detach();
      }),
      app_(app) {}

void ConnectivityMonitor::act_on_loss() {
    Application& app = app_;
    auto start = start_delayed_switch;
    app.tasks.run_on_event_loop([&app, start] {
        if (!announce_loss(app)) return;
        start([&app] {
            // The snapshot is read here, off the event loop.
            if (delayed_switch_wanted(app)) {
                app.tasks.run_on_event_loop([&app] {
                    if (app.shell != nullptr) open_offline_page(app);
                });
            }
        });
    });
}

void ConnectivityMonitor::run_cycle() {
    machine_.begin_cycle();
    std::optional<std::string> origin = saved_server_origin(app_.state);
    if (!origin || app_.http == nullptr) return;

    MonitorFlags flags{app_.state.online, app_.state.slow};
    ProbeDecision decision = machine_.after_probe(probe_reachability(*app_.http, *origin, kProbeSeconds), flags);
    Application& app = app_;
    if (decision.notify) {
        app.tasks.run_on_event_loop([&app, event = *decision.notify] { notify_main_window(app, event); });
    }
    if (decision.declare_loss) act_on_loss();
    if (!decision.measure) return;

    Measurement outcome = measure_response_time(*app_.http, *origin);
    if (std::optional<ConnectionEvent> event = machine_.after_measurement(outcome, decision.slow_before, flags)) {
        app.tasks.run_on_event_loop([&app, event = *event] { notify_main_window(app, event); });
    }
}

void start_connectivity_monitor(Application& app) {
    std::thread([&app] {
        ConnectivityMonitor monitor(app);
        for (;;) {
            std::this_thread::sleep_for(kMonitorCycle);
            monitor.run_cycle();
        }
    }).detach();
}

}  // namespace ondessa
