#pragma once
// Where work runs: blocking work (network, files, cipher) on a worker pool,
// work that must keep its order on one serial worker, everything that
// touches windows on the event-loop thread.

#include <functional>

namespace ondessa {

class TaskRunner {
public:
    virtual ~TaskRunner() = default;
    virtual void run_blocking(std::function<void()> job) = 0;
    // One job at a time, in the order given, off the event loop and beside
    // the blocking pool's jobs: every change of the offline store runs here,
    // so that no change overtakes an earlier one.
    virtual void run_in_order(std::function<void()> job) = 0;
    virtual void run_on_event_loop(std::function<void()> job) = 0;
};

}  // namespace ondessa
