#pragma once
// A real store in a temporary folder, with a fake clock and key protection,
// and an application around it for calls through the command surface.

#include <filesystem>
#include <memory>
#include <string>

#include "core/offline_store.hpp"
#include "fakes.hpp"
#include "native_platform.hpp"

namespace ondessa::testing {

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

struct StoreApplication {
    StoreApplication();

    Result<json::value> call(std::string_view command, const json::value& args,
                             const Caller& caller = local_caller());
    OfflineStore& store() { return *state->offline_store; }
    Path store_folder() const { return folder.path() / "mat-mang"; }

    TempDir folder;
    native::Files files;
    native::SystemRandom random;
    FakeMachine machine;
    FakeFolders folders;
    FakeClock clock;
    FakeKeyProtector keys;
    QueuedTasks tasks;
    Platform platform{files, machine, folders, random, clock, keys};
    std::unique_ptr<ApplicationState> state;
    std::unique_ptr<Application> app;
    std::unique_ptr<CommandDispatcher> dispatcher;
};

}  // namespace ondessa::testing
