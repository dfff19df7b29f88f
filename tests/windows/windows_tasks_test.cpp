// Blocking work on the thread pool, ordered work on a thread of its own,
// results on the message loop's thread.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <vector>

#include "windows/message_loop_tasks.hpp"

namespace ondessa {
namespace {

using namespace std::chrono_literals;

// Runs the thread's message loop until `done` or a time limit.
bool pump_until(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        Sleep(1);
    }
    return true;
}

TEST(WindowsTasks, BlockingWorkOnThePoolResultsOnTheLoop) {
    windows_platform::MessageLoopTasks tasks;
    ASSERT_TRUE(tasks.ready());
    const DWORD loop_thread = GetCurrentThreadId();
    constexpr int kJobs = 24;
    std::mutex mutex;
    std::set<DWORD> worker_threads;
    std::vector<int> on_loop;  // touched on the loop thread only
    std::atomic<int> wrong_thread{0};
    for (int i = 0; i < kJobs; ++i) {
        tasks.run_blocking([&, i] {
            {
                std::lock_guard lock(mutex);
                worker_threads.insert(GetCurrentThreadId());
            }
            Sleep(20);  // waits like a request does, so that workers overlap
            tasks.run_on_event_loop([&, i] {
                if (GetCurrentThreadId() != loop_thread) ++wrong_thread;
                on_loop.push_back(i);
            });
        });
    }
    ASSERT_TRUE(pump_until([&] { return on_loop.size() == kJobs; }));
    EXPECT_EQ(wrong_thread, 0);
    EXPECT_EQ(worker_threads.count(loop_thread), 0u);
    EXPECT_GT(worker_threads.size(), 1u) << "the jobs ran one after the other";
}

TEST(WindowsTasks, OrderedWorkRunsOneAtATimeOffTheLoop) {
    windows_platform::MessageLoopTasks tasks;
    const DWORD loop_thread = GetCurrentThreadId();
    constexpr int kJobs = 16;
    std::mutex mutex;
    std::vector<int> ran;
    std::set<DWORD> threads;
    std::atomic<int> running{0};
    std::atomic<int> overlapping{0};
    for (int i = 0; i < kJobs; ++i) {
        tasks.run_in_order([&, i] {
            if (++running > 1) ++overlapping;
            Sleep(kJobs - i);  // earlier jobs take longer: run side by side, later ones would finish first
            {
                std::lock_guard lock(mutex);
                ran.push_back(i);
                threads.insert(GetCurrentThreadId());
            }
            --running;
        });
    }
    ASSERT_TRUE(pump_until([&] {
        std::lock_guard lock(mutex);
        return ran.size() == kJobs;
    }));
    EXPECT_EQ(overlapping, 0);
    std::vector<int> in_order(kJobs);
    for (int i = 0; i < kJobs; ++i) in_order[i] = i;
    EXPECT_EQ(ran, in_order);
    EXPECT_EQ(threads.count(loop_thread), 0u);
}

TEST(WindowsTasks, TheLoopRunsPostedWorkLaterAndInOrder) {
    windows_platform::MessageLoopTasks tasks;
    std::vector<int> ran;
    for (int i = 0; i < 5; ++i) tasks.run_on_event_loop([&, i] { ran.push_back(i); });
    EXPECT_TRUE(ran.empty()) << "posting from the loop's own thread defers";
    ASSERT_TRUE(pump_until([&] { return ran.size() == 5; }));
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace ondessa
