#pragma once
// A real store in a temporary folder, with a fake clock and key protection,
// and an application around it for calls through the command surface.

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "core/store/offline_store.hpp"
#include "fakes.hpp"
#include "native_platform.hpp"

namespace ondessa::testing {

// The real files, randomness and clock with fake machine facts and a
// key protector that needs no keyring: a store as separate processes see it.
struct RealFilesPlatform {
    native::Files files;
    native::SystemRandom random;
    native::SystemClock clock;
    FakeMachine machine;
    FakeFolders folders;
    FakeKeyProtector keys;
    Platform platform{files, machine, folders, random, clock, keys};
};

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const Path& path() const { return path_; }

private:
    Path path_;
};

// The real files, except that a move onto a path of `fail_move_to` fails.
class FlakyFiles final : public FileSystem {
public:
    Result<std::string> read_file(const Path& p) override { return real.read_file(p); }
    FileContent read_own_file(const Path& p) override { return real.read_own_file(p); }
    Status write_file(const Path& p, std::string_view bytes) override { return real.write_file(p, bytes); }
    Status rename_replace(const Path& from, const Path& to) override {
        if (fail_move_to.count(to)) return error("Input/output error");
        return real.rename_replace(from, to);
    }
    Status create_directories(const Path& p) override { return real.create_directories(p); }
    Status restrict_to_owner(const Path& p) override { return real.restrict_to_owner(p); }
    Result<std::vector<std::string>> list_directory(const Path& p) override { return real.list_directory(p); }
    Status remove(const Path& p) override { return real.remove(p); }
    Status sync_folder(const Path& p) override { return real.sync_folder(p); }
    bool exists(const Path& p) override { return real.exists(p); }

    native::Files real;
    std::set<Path> fail_move_to;

protected:
    Result<std::unique_ptr<FileLock>> lock_file_within(const Path& p, std::chrono::milliseconds wait) override {
        return real.lock_file(p, wait);
    }
};

struct StoreApplication {
    StoreApplication();

    Result<json::value> call(std::string_view command, const json::value& args,
                             const Caller& caller = local_caller());
    OfflineStore& store() { return *state->offline_store.current(); }
    Path store_folder() const { return folder.path() / "mat-mang"; }

    TempDir folder;
    FlakyFiles files;
    native::SystemRandom random;
    FakeMachine machine;
    FakeFolders folders;
    FakeClock clock;
    FakeKeyProtector keys;
    QueuedTasks tasks;
    Platform platform{files, machine, folders, random, clock, keys};
    std::unique_ptr<ApplicationCore> core;
    ApplicationState* state = nullptr;
    Application* app = nullptr;
    CommandDispatcher* dispatcher = nullptr;
};

}  // namespace ondessa::testing
