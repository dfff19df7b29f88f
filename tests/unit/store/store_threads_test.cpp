// The store never holds up the window's thread: while a save waits on a slow
// flush, the window's own commands and the store's reads answer, and the next
// change waits its turn behind the save.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/app/application_core.hpp"
#include "core/base/serial_worker.hpp"
#include "core/store/offline_store.hpp"
#include "support/store_fixture.hpp"

namespace ondessa {
namespace {

using namespace std::chrono_literals;

// The real files, but a write of the snapshot waits, as on a slow disk,
// until the test lets it go; and every call made on the window's thread is
// counted (it never waits there, so a fault shows as a count, not a hang).
class SlowFlushFiles final : public FileSystem {
public:
    Result<std::string> read_file(const Path& p) override { return note(), real.read_file(p); }
    FileContent read_own_file(const Path& p) override { return note(), real.read_own_file(p); }
    Status write_file(const Path& p, std::string_view bytes) override {
        if (!note() && p.stem().string().starts_with("du-lieu")) {
            std::unique_lock lock(mutex_);
            ++waiting_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return open_; });
        }
        return real.write_file(p, bytes);
    }
    Status rename_replace(const Path& from, const Path& to) override { return note(), real.rename_replace(from, to); }
    Status create_directories(const Path& p) override { return note(), real.create_directories(p); }
    Status restrict_to_owner(const Path& p) override { return note(), real.restrict_to_owner(p); }
    Result<std::vector<std::string>> list_directory(const Path& p) override { return note(), real.list_directory(p); }
    Status remove(const Path& p) override { return note(), real.remove(p); }
    Status sync_folder(const Path& p) override { return note(), real.sync_folder(p); }
    bool exists(const Path& p) override { return note(), real.exists(p); }

    // From now on, calls on this thread count.
    void watch_this_thread() { window_thread_ = std::this_thread::get_id(); }
    int calls_on_window_thread() const { return on_window_thread_; }

    bool wait_until_a_write_waits() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return waiting_ > 0; });
    }
    void hold() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void let_go() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

protected:
    Result<std::unique_ptr<FileLock>> lock_file_within(const Path& p, std::chrono::milliseconds wait) override {
        return note(), real.lock_file(p, wait);
    }

private:
    // True on the window's thread.
    bool note() {
        if (std::this_thread::get_id() != window_thread_) return false;
        ++on_window_thread_;
        return true;
    }

    std::atomic<std::thread::id> window_thread_{};
    std::atomic<int> on_window_thread_{0};
    testing::native::Files real;
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = true;
};

// Workers on real threads; the event loop is this test's thread, which runs
// what was posted to it when it pumps.
class ThreadedTasks final : public TaskRunner {
public:
    ~ThreadedTasks() override {
        for (std::thread& t : pool_) t.join();
    }
    void run_blocking(std::function<void()> job) override { pool_.emplace_back(std::move(job)); }
    void run_in_order(std::function<void()> job) override { serial_.post(std::move(job)); }
    void run_on_event_loop(std::function<void()> job) override {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(job));
        posted_changed_.notify_all();
    }
    // Runs posted jobs until `done`, for at most 10 seconds.
    bool pump_until(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (!done()) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                if (!posted_changed_.wait_until(lock, limit, [&] { return !posted_.empty(); })) return false;
                job = std::move(posted_.front());
                posted_.pop_front();
            }
            job();
        }
        return true;
    }

private:
    std::vector<std::thread> pool_;  // only the test's thread adds to it
    SerialWorker serial_;
    std::mutex mutex_;
    std::condition_variable posted_changed_;
    std::deque<std::function<void()>> posted_;
};

TEST(StoreThreads, ASlowSaveHoldsUpNeitherTheWindowNorTheReads) {
    testing::TempDir folder;
    SlowFlushFiles files;
    testing::native::SystemRandom random;
    testing::FakeMachine machine;
    testing::FakeFolders folders;
    testing::FakeClock clock;
    testing::FakeKeyProtector keys;
    ThreadedTasks tasks;
    Platform platform{files, machine, folders, random, clock, keys};
    auto opened = open_store(platform, folder.path());
    ASSERT_TRUE(opened.ok()) << opened.error();
    ApplicationCore core(platform, tasks, folder.path() / "cai-dat.json", default_settings(), *opened);
    CommandDispatcher& dispatcher = core.dispatcher;

    std::vector<std::string> answered;  // touched on this thread only
    auto call = [&](std::string name, json::object args, const std::string& page) {
        dispatcher.handle_call(name, std::move(args), Caller{"chinh", page}, [&answered, name](Result<std::string> r) {
            answered.push_back(name + (r ? "" : ": " + r.error()));
        });
    };
    auto answered_by = [&](const std::string& name) {
        return std::find(answered.begin(), answered.end(), name) != answered.end();
    };
    const std::string page = "ondessa://app/mat-mang.html";
    const json::object save{{"data", json::object{{"loai", "day-du"}, {"so_ngay_mat_mang", 7}}}, {"user", "thu-ngan"}};
    call("offline_save_data", save, page);
    ASSERT_TRUE(tasks.pump_until([&] { return answered_by("offline_save_data"); }));

    files.hold();
    files.watch_this_thread();
    call("offline_save_data", save, page);
    ASSERT_TRUE(files.wait_until_a_write_waits()) << "the save never reached its write";
    call("offline_create_order", json::object{{"order", json::object{{"dong", json::array{1}}}}}, page);
    call("desktop_information", {}, page);
    call("offline_status", {}, page);
    EXPECT_TRUE(tasks.pump_until([&] { return answered_by("desktop_information") && answered_by("offline_status"); }))
        << "held up behind the save";
    EXPECT_EQ(answered.size(), 3u) << "the order must wait for the save before it";

    files.let_go();
    ASSERT_TRUE(tasks.pump_until([&] { return answered.size() == 5; }));
    EXPECT_EQ(answered[3], "offline_save_data");
    EXPECT_EQ(answered[4], "offline_create_order") << "changes in the order they came";
    EXPECT_EQ(files.calls_on_window_thread(), 0) << "the window's thread touched the disk";
}

}  // namespace
}  // namespace ondessa
