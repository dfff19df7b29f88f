#pragma once
// Blocking work on a GLib thread pool, ordered work on a pool of one thread; results back on the default main context.

#include <glib.h>

#include "core/task_runner.hpp"

namespace ondessa::linux_platform {

class GlibTasks final : public TaskRunner {
public:
    GlibTasks();
    ~GlibTasks() override;
    GlibTasks(const GlibTasks&) = delete;
    GlibTasks& operator=(const GlibTasks&) = delete;

    void run_blocking(std::function<void()> job) override;
    void run_in_order(std::function<void()> job) override;
    void run_on_event_loop(std::function<void()> job) override;

private:
    GThreadPool* pool_;
    // One thread, so jobs run in the order pushed.
    GThreadPool* serial_;
};

}  // namespace ondessa::linux_platform
