#pragma once
// The background watch on the spa server: every 10 seconds a reachability
// probe, and now and then a response-time measurement. The decisions are a
// state machine fed with results; the thread only sleeps, asks and acts.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/app/application.hpp"
#include "core/http_client.hpp"

namespace ondessa {

inline constexpr std::chrono::seconds kMonitorCycle{10};
inline constexpr std::chrono::seconds kBannerGrace{4};

// What the page in the main window is told.
enum class ConnectionEvent { lost, slow, back };

// The one script for an event, chosen by whether the main window shows one of
// the application's own pages.
std::string_view connection_script(ConnectionEvent event, bool local_page);

enum class Measurement { fast, medium, missing, slow };

// Whole milliseconds, any fraction dropped.
std::uint64_t whole_milliseconds(std::chrono::nanoseconds elapsed);
// Fast under 2000 ms, medium from 2000 to 4000 ms inclusive, slow beyond or
// on any failure; a 404 means the server has no such path and is never slow.
Measurement classify_measurement(const HttpOutcome& outcome, std::uint64_t elapsed_ms);

// Blocking; times the request until its headers arrive.
Measurement measure_response_time(HttpClient& client, std::string_view origin);

struct MonitorCounters {
    std::uint32_t cycle = 0;  // wraps
    std::uint32_t failures = 0;  // the others saturate
    std::uint32_t fast_measurements = 0;
    std::uint32_t slow_measurements = 0;

    bool operator==(const MonitorCounters&) const = default;
};

// The two shared flags the monitor writes.
struct MonitorFlags {
    std::atomic<bool>& online;
    std::atomic<bool>& slow;
};

// What the monitor does after the probe of one cycle.
struct ProbeDecision {
    std::optional<ConnectionEvent> notify;  // only ever `back`
    // Loss declared: the main window's page is told, and a page of the
    // spa's gets the delayed switch.
    bool declare_loss = false;
    bool measure = false;
    bool slow_before = false;  // `slow` as read before measuring
};

class MonitorStateMachine {
public:
    // Starts a cycle: counts it.
    void begin_cycle() { ++counters_.cycle; }
    ProbeDecision after_probe(bool reachable, MonitorFlags flags);
    // `slow_before` is the value the probe decision read.
    std::optional<ConnectionEvent> after_measurement(Measurement outcome, bool slow_before,
                                                     MonitorFlags flags);

    const MonitorCounters& counters() const { return counters_; }
    // For tests that start near the counters' limits.
    void set_counters(const MonitorCounters& counters) { counters_ = counters; }

private:
    MonitorCounters counters_;
};

// On the event loop: evaluates the event's script in the main window, if any.
void notify_main_window(Application& app, ConnectionEvent event);
// On the event loop: tells the main window's page that the server is lost.
// True when that page is the spa's, which is then given the delayed switch.
bool announce_loss(Application& app);
// After the grace period: whether the main window should go to the offline
// page (no acknowledgement, still offline, a readable snapshot on the machine).
bool delayed_switch_wanted(Application& app);

// The monitor as the thread runs it; `start_delayed_switch` is how a job is
// run after the grace period (a short-lived thread; tests run it at once).
class ConnectivityMonitor {
public:
    explicit ConnectivityMonitor(Application& app);

    // One cycle after its sleep. Blocking: the requests are made here.
    void run_cycle();

    const MonitorCounters& counters() const { return machine_.counters(); }
    MonitorStateMachine& machine() { return machine_; }

    std::function<void(std::function<void()>)> start_delayed_switch;

private:
    void act_on_loss();

    Application& app_;
    MonitorStateMachine machine_;
};

// Runs the monitor until the process ends: sleep, cycle, forever.
void start_connectivity_monitor(Application& app);

}  // namespace ondessa
