#pragma once
// Fakes of the platform for unit tests.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/app/application.hpp"
#include "core/app/application_core.hpp"
#include "core/app/dispatcher.hpp"
#include "core/platform.hpp"

namespace ondessa::testing {

// Files in memory. Paths listed in the fail_* sets fail with the given text.
class FakeFiles final : public FileSystem {
public:
    Result<std::string> read_file(const Path& path) override;
    Status write_file(const Path& path, std::string_view bytes) override;
    Status rename_replace(const Path& from, const Path& to) override;
    Status create_directories(const Path& path) override;
    Status restrict_to_owner(const Path& path) override;
    Result<std::vector<std::string>> list_directory(const Path& path) override;
    Status remove(const Path& path) override;
    Status sync_folder(const Path& path) override;
    bool exists(const Path& path) override;

    std::map<Path, std::string> files;
    std::set<Path> folders;
    std::map<Path, int> locks_held;
    // Every file written while no lock is held on `watched_lock` (when set).
    Path watched_lock;
    std::vector<Path> written_unlocked;
    // fail_read and fail_list: there, but cannot be read (their rights, a read error).
    std::set<Path> fail_write, fail_rename, fail_create, fail_read, fail_list;
    // Held by someone else: a lock asked for is not had within its wait.
    std::set<Path> busy_locks;
    std::string failure_text = "Permission denied";
    int writes = 0;

protected:
    // Never waits: counts the locks held, per path.
    Result<std::unique_ptr<FileLock>> lock_file_within(const Path& path, std::chrono::milliseconds wait) override;
};

class FakeMachine final : public MachineFacts {
public:
    std::optional<std::string> environment_variable(std::string_view name) override {
        auto it = environment.find(std::string(name));
        if (it == environment.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::string> hostname_file() override { return hostname; }
    std::optional<std::string> machine_guid() override { return guid; }
    OperatingSystemFacts operating_system() override { return os; }

    std::map<std::string, std::string> environment;
    std::optional<std::string> hostname;
    std::optional<std::string> guid;
    OperatingSystemFacts os{true, "Windows 10 Pro", "22631", "Windows"};
};

class FakeFolders final : public Folders {
public:
    Result<Path> settings_folder() override { return Path("/home/le-tan/.config/app"); }
    Result<Path> local_data_folder() override { return Path("/home/le-tan/.local/share/app"); }
};

class FakeClock final : public Clock {
public:
    std::uint64_t unix_seconds() override { return now; }
    std::uint64_t now = 1765700000;  // 2025-12-14T08:13:20Z
};

// Protection bound to `owner`: bytes protected for another owner do not open.
class FakeKeyProtector final : public KeyProtector {
public:
    Result<std::string> protect(std::string_view secret) override {
        ++conversations;
        if (!available) return error("The name is not activatable");
        return "bao-ve:" + owner + ":" + std::string(secret);
    }
    Unprotected unprotect(std::string_view bytes) override {
        ++conversations;
        if (!available) return {Outcome::unavailable, {}, "The name is not activatable"};
        std::string prefix = "bao-ve:" + owner + ":";
        if (!bytes.starts_with(prefix)) return {Outcome::not_openable, {}, {}};
        return {Outcome::opened, std::string(bytes.substr(prefix.size())), {}};
    }
    std::string owner = "le-tan";
    bool available = true;
    int conversations = 0;  // calls of either kind
};

class FakeRandom final : public Randomness {
public:
    Status fill(std::span<unsigned char> bytes) override {
        for (auto& b : bytes) b = next++;
        return Status::success();
    }
    unsigned char next = 1;
};

// Keeps each kind of job in a queue, so a test sees what runs where and when.
class QueuedTasks final : public TaskRunner {
public:
    void run_blocking(std::function<void()> job) override { blocking.push_back(std::move(job)); }
    void run_in_order(std::function<void()> job) override { in_order.push_back(std::move(job)); }
    void run_on_event_loop(std::function<void()> job) override {
        event_loop.push_back(std::move(job));
    }
    // Runs everything queued until every queue is empty.
    void drain();

    std::deque<std::function<void()>> blocking, in_order, event_loop;
};

// A whole application without windows: fake platform, state and dispatcher
// with every built body registered.
struct TestApplication {
    explicit TestApplication(ApplicationSettings settings = default_settings());

    // Handles one call and runs queued work; returns the single answer.
    Result<json::value> call(std::string_view command, const json::value& args,
                             const Caller& caller);

    FakeFiles files;
    FakeMachine machine;
    FakeFolders folders;
    FakeRandom random;
    FakeClock clock;
    FakeKeyProtector keys;
    QueuedTasks tasks;
    Platform platform{files, machine, folders, random, clock, keys};
    ApplicationCore core;
    ApplicationState& state = core.state;
    Application& app = core.app;
    CommandDispatcher& dispatcher = core.dispatcher;
};

// The arguments go over as their JSON text, as the window shell hands them.
Result<json::value> call_once(CommandDispatcher& dispatcher, QueuedTasks& tasks,
                              std::string_view command, const json::value& args, const Caller& caller);

inline Caller local_caller(std::string window = "chinh") {
    return Caller{std::move(window), "ondessa://app/index.html#thiet-lap"};
}
inline Caller server_caller(std::string address = "https://spa1.example/backoffice",
                            std::string window = "chinh") {
    return Caller{std::move(window), std::move(address)};
}

}  // namespace ondessa::testing
