#pragma once
// Blocking work on a Windows thread pool, ordered work on a thread of its
// own; work for the event loop posted to the thread that made the runner,
// through a message-only window, and run by that thread's message loop (the
// window shell's).

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "core/base/serial_worker.hpp"
#include "core/task_runner.hpp"

namespace ondessa::windows_platform {

class MessageLoopTasks final : public TaskRunner {
public:
    // Made on the event-loop thread, which must pump messages.
    MessageLoopTasks();
    // Waits for the ordered job under way, then for blocking jobs that have
    // started; drops queued ones.
    ~MessageLoopTasks() override;
    MessageLoopTasks(const MessageLoopTasks&) = delete;
    MessageLoopTasks& operator=(const MessageLoopTasks&) = delete;

    bool ready() const { return window_ != nullptr && pool_ != nullptr; }

    void run_blocking(std::function<void()> job) override;
    void run_in_order(std::function<void()> job) override;
    // Always deferred, also when called on the event-loop thread itself;
    // jobs run in the order they were posted.
    void run_on_event_loop(std::function<void()> job) override;

private:
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM, LPARAM);
    void run_posted();

    HWND window_ = nullptr;
    PTP_POOL pool_ = nullptr;
    PTP_CLEANUP_GROUP cleanup_ = nullptr;
    TP_CALLBACK_ENVIRON environment_{};
    std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
    // Ended first, while the pool and the window its jobs may use are there.
    std::optional<SerialWorker> in_order_{std::in_place};
};

}  // namespace ondessa::windows_platform
