#include "core/connectivity/connectivity_monitor.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/app/connection_watch.hpp"
#include "core/store/offline_data.hpp"
#include "support/fake_http.hpp"
#include "support/fake_shell.hpp"
#include "support/store_fixture.hpp"

namespace ondessa {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpClient;
using testing::FakeShell;

TEST(ResponseTime, OutcomeBoundaries) {
    struct Case {
        HttpOutcome outcome;
        std::chrono::nanoseconds elapsed;
        Measurement expected;
    } cases[] = {
        {testing::ok_response(""), 0ns, Measurement::fast},
        {testing::ok_response(""), 1999999999ns, Measurement::fast},  // 1999.999... ms drops to 1999
        {testing::ok_response("", 304), 1999ms, Measurement::fast},
        {testing::ok_response(""), 2000ms, Measurement::medium},
        {testing::ok_response(""), 4000999999ns, Measurement::medium},  // still 4000 ms
        {testing::ok_response(""), 4001ms, Measurement::slow},
        {testing::status_error(404), 10ms, Measurement::missing},
        {testing::status_error(404), 7s, Measurement::missing},
        {testing::status_error(400), 10ms, Measurement::slow},
        {testing::status_error(500), 10ms, Measurement::slow},
        {testing::status_error(503), 10ms, Measurement::slow},
        {testing::transport_error(TransportFailure::timeout), 8s, Measurement::slow},
        {testing::transport_error(), 1ms, Measurement::slow},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(classify_measurement(c.outcome, whole_milliseconds(c.elapsed)), c.expected)
            << c.elapsed.count() << " ns";
    }
}

TEST(ResponseTime, AsksTheSpeedPathForHeadersOnly) {
    FakeHttpClient http;
    http.push(testing::status_error(404));
    EXPECT_EQ(measure_response_time(http, "https://spa1.example"), Measurement::missing);
    const HttpRequest request = http.requests().at(0);
    EXPECT_EQ(request.url, "https://spa1.example/ung-dung-may-tinh/toc-do");
    EXPECT_TRUE(request.headers_only);
    EXPECT_EQ(request.connect_timeout, 5s);
    EXPECT_EQ(request.overall_timeout, 8s);
}

// One cycle of the table: the probe's answer and, when the machine asks for
// one, the measurement it gets.
struct Cycle {
    bool reachable;
    std::optional<Measurement> measured = std::nullopt;
};
constexpr Cycle up{true};
constexpr Cycle down{false};
constexpr Cycle measured(Measurement m) { return Cycle{true, m}; }

// What each cycle told the page: "", "lost", "slow" or "back".
std::vector<std::string> run(MonitorStateMachine& machine, MonitorFlags flags,
                             const std::vector<Cycle>& cycles) {
    auto name = [](ConnectionEvent e) {
        return e == ConnectionEvent::lost ? "lost" : e == ConnectionEvent::slow ? "slow" : "back";
    };
    std::vector<std::string> told;
    for (const Cycle& cycle : cycles) {
        machine.begin_cycle();
        ProbeDecision decision = machine.after_probe(cycle.reachable, flags);
        std::string said = decision.declare_loss ? "lost" : decision.notify ? name(*decision.notify) : "";
        EXPECT_EQ(decision.measure, cycle.measured.has_value())
            << "cycle " << machine.counters().cycle << " measurement wanted or not";
        if (decision.measure && cycle.measured) {
            if (auto event = machine.after_measurement(*cycle.measured, decision.slow_before, flags)) {
                said += name(*event);
            }
        }
        told.push_back(said);
    }
    return told;
}

const Cycle fast = measured(Measurement::fast);
const Cycle medium = measured(Measurement::medium);
const Cycle missing = measured(Measurement::missing);
const Cycle slow = measured(Measurement::slow);

TEST(MonitorStateMachine, SequencesOfResults) {
    struct Case {
        const char* name;
        std::vector<Cycle> cycles;
        std::vector<std::string> told;
        bool online, slow;
    } cases[] = {
        {"one failure changes nothing", {down}, {""}, true, false},
        {"the second failure declares the loss once", {down, down, down, down}, {"", "lost", "", ""}, false, false},
        {"a success between failures resets the count", {down, up, down, up}, {"", "", "", ""}, true, false},
        {"recovery says back once", {down, down, fast, up, up, fast}, {"", "lost", "back", "", "", ""}, true, false},
        {"two slow measurements declare slow", {up, up, slow, up, up, slow}, {"", "", "", "", "", "slow"}, true, true},
        {"a medium one between them resets the count",
         {up, up, slow, up, up, medium, up, up, slow},
         {"", "", "", "", "", "", "", "", ""}, true, false},
        {"a fast one between them resets the count",
         {up, up, slow, up, up, fast, up, up, slow},
         {"", "", "", "", "", "", "", "", ""}, true, false},
        {"while slow every cycle measures; three fast end it",
         {up, up, slow, up, up, slow, fast, fast, fast, up, up, fast},
         {"", "", "", "", "", "slow", "", "", "back", "", "", ""}, true, false},
        {"a slow one among the fast ones starts the count again",
         {up, up, slow, up, up, slow, fast, fast, slow, fast, fast, fast},
         {"", "", "", "", "", "slow", "", "", "", "", "", "back"}, true, false},
        {"404 is never slow", {up, up, missing, up, up, missing, up, up, missing}, {"", "", "", "", "", "", "", "", ""}, true, false},
        {"404 ends slowness at once", {up, up, slow, up, up, slow, missing, up}, {"", "", "", "", "", "slow", "back", ""}, true, false},
        {"a loss while slow clears slow and the measurements",
         {up, up, slow, up, up, slow, down, down, slow, up, up, fast},
         {"", "", "", "", "", "slow", "", "lost", "back", "", "", ""}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> online{true}, is_slow{false};
        MonitorStateMachine machine;
        EXPECT_EQ(run(machine, {online, is_slow}, c.cycles), c.told);
        EXPECT_EQ(online.load(), c.online);
        EXPECT_EQ(is_slow.load(), c.slow);
    }
}

TEST(MonitorStateMachine, ReadsTheFlagsOthersWrite) {
    std::atomic<bool> online{true}, is_slow{false};
    MonitorStateMachine machine;
    // The connection check found the server down: no loss is declared again.
    online = false;
    EXPECT_EQ(run(machine, {online, is_slow}, {down, down}), (std::vector<std::string>{"", ""}));
    // It found the server back first: the monitor has nothing to say.
    online = true;
    EXPECT_EQ(run(machine, {online, is_slow}, {fast}), (std::vector<std::string>{""}));
}

TEST(MonitorStateMachine, CountersWrapOrSaturate) {
    std::atomic<bool> online{false}, is_slow{false};
    constexpr std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
    MonitorStateMachine machine;
    machine.set_counters({max, max, 0, max});
    // The cycle wraps to 0, a multiple of 3: this cycle measures.
    EXPECT_EQ(run(machine, {online, is_slow}, {slow}), (std::vector<std::string>{"backslow"}));
    EXPECT_EQ(machine.counters(), (MonitorCounters{0, 0, 0, max}));
    EXPECT_TRUE(is_slow);

    machine.set_counters({5, max, max, 0});
    online = true;
    EXPECT_EQ(run(machine, {online, is_slow}, {down}), (std::vector<std::string>{"lost"}));
    EXPECT_EQ(machine.counters().failures, max);
}

// Whole cycles against a scripted server, a fake shell and queued tasks;
// the delayed switch runs when the test says so.
class MonitorCycles : public ::testing::Test {
protected:
    void SetUp() override {
        t.app->http = &http;
        t.app->shell = &shell;
        t.state->settings.with([](ApplicationSettings& s) { s.server_address = "https://spa1.example"; });
        shell.windows["chinh"] = "https://spa1.example/backoffice";
        monitor.start_delayed_switch = [this](std::function<void()> job) { delayed.push_back(std::move(job)); };
        http.handler = [this](const HttpRequest& r) -> HttpOutcome {
            if (r.url.ends_with("/toc-do")) return speed;
            return probe;
        };
    }
    void cycles(int n) {
        for (int i = 0; i < n; ++i) monitor.run_cycle();
        t.tasks.drain();
    }
    void with_snapshot() { ASSERT_TRUE(save_data(t.store(), json::parse(R"({"loai":"day-du"})"), "u").ok()); }
    void run_delayed() {
        for (auto& job : delayed) job();
        delayed.clear();
        t.tasks.drain();
    }

    testing::StoreApplication t;
    FakeHttpClient http;
    FakeShell shell;
    ApplicationMonitorHost host{*t.app};
    ConnectivityMonitor monitor{host};
    std::vector<std::function<void()>> delayed;
    HttpOutcome probe = testing::ok_response("");
    HttpOutcome speed = testing::ok_response("");
};

TEST_F(MonitorCycles, NoAddressNoRequestAndFlagsKept) {
    t.state->settings.with([](ApplicationSettings& s) { s.server_address.reset(); });
    t.state->online = false;
    t.state->slow = true;
    cycles(6);
    EXPECT_TRUE(http.requests().empty());
    EXPECT_FALSE(t.state->online);
    EXPECT_TRUE(t.state->slow);
    EXPECT_EQ(monitor.counters().cycle, 6u);
}

TEST_F(MonitorCycles, RequestsPerCycle) {
    cycles(3);
    std::vector<HttpRequest> sent = http.requests();
    ASSERT_EQ(sent.size(), 4u) << "a probe each cycle and one measurement on the third";
    EXPECT_EQ(sent[0].url, "https://spa1.example/tai-ung-dung/may-tinh/phien-ban.json");
    EXPECT_TRUE(sent[0].headers_only);
    EXPECT_EQ(sent[0].connect_timeout, 5s);
    EXPECT_EQ(sent[0].overall_timeout, 7s);
    EXPECT_EQ(sent[3].url, "https://spa1.example/ung-dung-may-tinh/toc-do");
    speed = testing::status_error(502);
    cycles(6);
    EXPECT_EQ(shell.scripts, (std::vector<std::string>{"chinh: window.__ondessaMatMang && window.__ondessaMatMang(true)"}));
    std::size_t before = http.requests().size();
    cycles(1);
    EXPECT_EQ(http.requests().size(), before + 2) << "while slow, every cycle measures";
}

TEST_F(MonitorCycles, LossOnTheSpaPageWithoutAcknowledgementSwitchesToTheOfflinePage) {
    with_snapshot();
    t.state->banner_acknowledged = true;  // an answer to an earlier loss
    probe = testing::status_error(502);
    cycles(1);
    EXPECT_TRUE(shell.scripts.empty());
    cycles(3);
    EXPECT_EQ(shell.scripts, (std::vector<std::string>{"chinh: window.__ondessaMatMang && window.__ondessaMatMang()"}));
    EXPECT_FALSE(t.state->online);
    EXPECT_FALSE(t.state->banner_acknowledged);
    ASSERT_EQ(delayed.size(), 1u);
    EXPECT_EQ(shell.windows["chinh"], "https://spa1.example/backoffice") << "not before the grace period";
    run_delayed();
    EXPECT_EQ(shell.windows["chinh"], "ondessa://app/mat-mang.html");
    EXPECT_EQ(shell.focused, (std::vector<std::string>{"chinh"}));

    // Back: the back script on whatever page is shown, and no navigation.
    probe = testing::status_error(503);
    cycles(1);
    EXPECT_TRUE(t.state->online);
    EXPECT_EQ(shell.scripts.back(), "chinh: window.__ondessaKetNoi && window.__ondessaKetNoi(true, false)");
    EXPECT_EQ(shell.windows["chinh"], "ondessa://app/mat-mang.html");
}

TEST_F(MonitorCycles, TheDelayedSwitchChecksAfterItsWait) {
    struct Case {
        const char* name;
        bool acknowledged, back_online, snapshot;
        bool switched;
    } cases[] = {
        {"no answer, data on the machine", false, false, true, true},
        {"the page answered", true, false, true, false},
        {"the server came back", false, true, true, false},
        {"no snapshot", false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::StoreApplication s;
        if (c.snapshot) {
            ASSERT_TRUE(save_data(s.store(), json::parse(R"({"loai":"day-du"})"), "u").ok());
        }
        s.state->online = c.back_online;
        s.state->banner_acknowledged = c.acknowledged;
        EXPECT_EQ(delayed_switch_wanted(*s.app), c.switched);
    }
    testing::TestApplication no_store;
    no_store.state.online = false;
    EXPECT_FALSE(delayed_switch_wanted(no_store.app)) << "no offline store";
}

TEST_F(MonitorCycles, AcknowledgedLossKeepsTheSpaPage) {
    with_snapshot();
    probe = testing::transport_error();
    cycles(2);
    ASSERT_EQ(delayed.size(), 1u);
    t.state->banner_acknowledged = true;  // the page's callback ran
    run_delayed();
    EXPECT_EQ(shell.windows["chinh"], "https://spa1.example/backoffice");
    EXPECT_TRUE(shell.focused.empty());
}

TEST_F(MonitorCycles, LossOnALocalPageOnlyTellsThePage) {
    with_snapshot();
    for (const char* page : {"ondessa://app/mat-mang.html", "ondessa://app/index.html#thiet-lap"}) {
        SCOPED_TRACE(page);
        shell.windows["chinh"] = page;
        shell.scripts.clear();
        t.state->online = true;
        t.state->banner_acknowledged = true;
        probe = testing::status_error(500);
        cycles(3);
        EXPECT_EQ(shell.scripts, (std::vector<std::string>{"chinh: window.__ondessaKetNoi && window.__ondessaKetNoi(false)"}));
        EXPECT_TRUE(delayed.empty());
        EXPECT_TRUE(t.state->banner_acknowledged) << "only a loss told to the spa's page clears it";
        EXPECT_EQ(shell.windows["chinh"], page);
        probe = testing::ok_response("");
        cycles(1);
    }
}

TEST_F(MonitorCycles, WithoutAMainWindowTheFlagsStillChange) {
    shell.windows.clear();
    probe = testing::status_error(502);
    cycles(2);
    EXPECT_FALSE(t.state->online);
    EXPECT_TRUE(shell.scripts.empty());
    EXPECT_TRUE(delayed.empty());
}

TEST_F(MonitorCycles, SlowAndBackOnTheOfflinePage) {
    shell.windows["chinh"] = "ondessa://app/mat-mang.html";
    speed = testing::transport_error(TransportFailure::timeout);
    cycles(6);
    EXPECT_TRUE(t.state->slow);
    speed = testing::status_error(404);
    cycles(1);
    EXPECT_FALSE(t.state->slow);
    EXPECT_EQ(shell.scripts, (std::vector<std::string>{
                                 "chinh: window.__ondessaKetNoi && window.__ondessaKetNoi(true, true)",
                                 "chinh: window.__ondessaKetNoi && window.__ondessaKetNoi(true, false)"}));
}

}  // namespace
}  // namespace ondessa
