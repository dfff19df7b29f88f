#pragma once
// Blocking work on a GLib thread pool; results back on the default main context.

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
    void run_on_event_loop(std::function<void()> job) override;

private:
    GThreadPool* pool_;
};

}  // namespace ondessa::linux_platform
