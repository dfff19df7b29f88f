#include "linux/platform/glib_tasks.hpp"

#include <memory>

namespace ondessa::linux_platform {
namespace {

using Job = std::function<void()>;

void run_pool_job(gpointer data, gpointer) {
    std::unique_ptr<Job> job(static_cast<Job*>(data));
    (*job)();
}

gboolean run_main_job(gpointer data) {
    std::unique_ptr<Job> job(static_cast<Job*>(data));
    (*job)();
    return G_SOURCE_REMOVE;
}

}  // namespace

// Enough workers for a save, a read and a connection check at once; network
// waits do not use the processor.
GlibTasks::GlibTasks()
    : pool_(g_thread_pool_new(run_pool_job, nullptr, 8, FALSE, nullptr)),
      serial_(g_thread_pool_new(run_pool_job, nullptr, 1, TRUE, nullptr)) {}

GlibTasks::~GlibTasks() {
    g_thread_pool_free(serial_, FALSE, TRUE);
    g_thread_pool_free(pool_, FALSE, TRUE);
}

void GlibTasks::run_blocking(std::function<void()> job) {
    g_thread_pool_push(pool_, new Job(std::move(job)), nullptr);
}

void GlibTasks::run_in_order(std::function<void()> job) {
    g_thread_pool_push(serial_, new Job(std::move(job)), nullptr);
}

void GlibTasks::run_on_event_loop(std::function<void()> job) {
    // Always deferred, also when called on the event-loop thread itself.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_main_job, new Job(std::move(job)), nullptr);
}

}  // namespace ondessa::linux_platform
