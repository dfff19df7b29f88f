#include "core/connectivity/connectivity_monitor.hpp"

#include <limits>
#include <thread>

#include "core/connectivity/connectivity.hpp"
#include "core/server/server_requests.hpp"

namespace ondessa {
namespace {

void saturating_increment(std::uint32_t& counter) {
    if (counter != std::numeric_limits<std::uint32_t>::max()) ++counter;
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

ConnectivityMonitor::ConnectivityMonitor(MonitorHost& host)
    : start_delayed_switch([](std::function<void()> job) {
          std::thread([job = std::move(job)] {
              std::this_thread::sleep_for(kBannerGrace);
              job();
          }).detach();
      }),
      host_(host) {}

void ConnectivityMonitor::act_on_loss() {
    MonitorHost& host = host_;
    auto start = start_delayed_switch;
    host.tasks().run_on_event_loop([&host, start] {
        if (!host.announce_loss()) return;
        start([&host] {
            // The snapshot is read here, off the event loop.
            if (host.delayed_switch_wanted()) {
                host.tasks().run_on_event_loop([&host] { host.open_offline_page(); });
            }
        });
    });
}

void ConnectivityMonitor::run_cycle() {
    machine_.begin_cycle();
    std::optional<std::string> origin = host_.server_origin();
    HttpClient* http = host_.http();
    if (!origin || http == nullptr) return;

    MonitorFlags flags = host_.flags();
    ProbeDecision decision = machine_.after_probe(probe_reachability(*http, *origin, kProbeSeconds), flags);
    MonitorHost& host = host_;
    if (decision.notify) {
        host.tasks().run_on_event_loop([&host, event = *decision.notify] { host.notify(event); });
    }
    if (decision.declare_loss) act_on_loss();
    if (!decision.measure) return;

    Measurement outcome = measure_response_time(*http, *origin);
    if (std::optional<ConnectionEvent> event = machine_.after_measurement(outcome, decision.slow_before, flags)) {
        host.tasks().run_on_event_loop([&host, event = *event] { host.notify(event); });
    }
}

void start_connectivity_monitor(MonitorHost& host) {
    std::thread([&host] {
        ConnectivityMonitor monitor(host);
        for (;;) {
            std::this_thread::sleep_for(kMonitorCycle);
            monitor.run_cycle();
        }
    }).detach();
}

}  // namespace ondessa
