#include "message_loop_tasks.hpp"

#include <memory>
#include <thread>
#include <utility>

namespace ondessa::windows_platform {
namespace {

using Job = std::function<void()>;

constexpr UINT kRunPosted = WM_APP + 1;
constexpr const wchar_t* kWindowClass = L"OndessaTasks";

void CALLBACK run_pool_job(PTP_CALLBACK_INSTANCE, void* data) {
    std::unique_ptr<Job> job(static_cast<Job*>(data));
    (*job)();
}

}  // namespace

// Enough workers for a save, a read and a connection check at once; network
// waits do not use the processor.
MessageLoopTasks::MessageLoopTasks() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kWindowClass;
    RegisterClassExW(&window_class);  // a second runner finds it registered
    window_ = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              window_class.hInstance, nullptr);
    if (window_ != nullptr) SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

    InitializeThreadpoolEnvironment(&environment_);
    pool_ = CreateThreadpool(nullptr);
    cleanup_ = CreateThreadpoolCleanupGroup();
    if (pool_ != nullptr && cleanup_ != nullptr) {
        SetThreadpoolThreadMaximum(pool_, 8);
        SetThreadpoolCallbackPool(&environment_, pool_);
        SetThreadpoolCallbackCleanupGroup(&environment_, cleanup_, nullptr);
    }
}

MessageLoopTasks::~MessageLoopTasks() {
    in_order_.reset();
    if (cleanup_ != nullptr) {
        CloseThreadpoolCleanupGroupMembers(cleanup_, FALSE, nullptr);
        CloseThreadpoolCleanupGroup(cleanup_);
    }
    if (pool_ != nullptr) CloseThreadpool(pool_);
    DestroyThreadpoolEnvironment(&environment_);
    if (window_ != nullptr) DestroyWindow(window_);
}

void MessageLoopTasks::run_blocking(std::function<void()> job) {
    auto owned = std::make_unique<Job>(std::move(job));
    if (pool_ != nullptr && TrySubmitThreadpoolCallback(run_pool_job, owned.get(), &environment_)) {
        owned.release();
        return;
    }
    // No pool: run it on a thread of its own rather than drop it.
    std::thread([job = std::move(*owned)] { job(); }).detach();
}

void MessageLoopTasks::run_in_order(std::function<void()> job) { in_order_->post(std::move(job)); }

void MessageLoopTasks::run_on_event_loop(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(job));
    }
    PostMessageW(window_, kRunPosted, 0, 0);
}

void MessageLoopTasks::run_posted() {
    for (;;) {
        Job job;
        {
            std::lock_guard lock(mutex_);
            if (posted_.empty()) return;
            job = std::move(posted_.front());
            posted_.pop_front();
        }
        job();
    }
}

LRESULT CALLBACK MessageLoopTasks::window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == kRunPosted) {
        auto* self = reinterpret_cast<MessageLoopTasks*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self != nullptr) self->run_posted();
        return 0;
    }
    return DefWindowProcW(window, message, w, l);
}

}  // namespace ondessa::windows_platform
