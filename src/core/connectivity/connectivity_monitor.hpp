#pragma once
// The background watch on the spa server: every 10 seconds a reachability
// probe, and now and then a response-time measurement. The decisions are a
// state machine fed with results; the thread only sleeps, asks and acts.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/http_client.hpp"
#include "core/task_runner.hpp"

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

// What the monitor reads and acts on, asked each time it is needed; the
// application answers for it.
class MonitorHost {
public:
    virtual ~MonitorHost() = default;
    virtual TaskRunner& tasks() = 0;
    // The saved server address, normalised; nothing when unset or unusable.
    virtual std::optional<std::string> server_origin() = 0;
    virtual HttpClient* http() = 0;  // absent: no request is made
    virtual MonitorFlags flags() = 0;
    // On the event loop: the event's script in the main window, if any.
    virtual void notify(ConnectionEvent event) = 0;
    // On the event loop: tells the main window's page that the server is lost.
    // True when that page is the spa's, which is then given the delayed switch.
    virtual bool announce_loss() = 0;
    // After the grace period, off the event loop: whether the main window
    // should go to the offline page.
    virtual bool delayed_switch_wanted() = 0;
    // On the event loop.
    virtual void open_offline_page() = 0;
};

// The monitor as the thread runs it; `start_delayed_switch` is how a job is
// run after the grace period (a short-lived thread; tests run it at once).
class ConnectivityMonitor {
public:
    explicit ConnectivityMonitor(MonitorHost& host);

    // One cycle after its sleep. Blocking: the requests are made here.
    void run_cycle();

    const MonitorCounters& counters() const { return machine_.counters(); }
    MonitorStateMachine& machine() { return machine_; }

    std::function<void(std::function<void()>)> start_delayed_switch;

private:
    void act_on_loss();

    MonitorHost& host_;
    MonitorStateMachine machine_;
};

// Runs the monitor until the process ends: sleep, cycle, forever. `host`
// must live as long.
void start_connectivity_monitor(MonitorHost& host);

}  // namespace ondessa
