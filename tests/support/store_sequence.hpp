#pragma once
// The store's life as a front desk lives it, as named operations over any
// file system: first start, settings, full and incremental saves, orders
// created, marked sent and failed, retried, the seven-day clean-up, clearing,
// the reset for another spa and the wipe. The crash replay records it, and
// the trace of the real process is held to the same steps.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/store/offline_store.hpp"
#include "crash_disk.hpp"
#include "fakes.hpp"

namespace ondessa::testing {

// Fakes around the given files: fixed clock, counting random bytes (so two
// runs take the same steps), a key protector with no keyring.
struct SequencePlatform {
    explicit SequencePlatform(FileSystem& files) : platform{files, machine, folders, random, clock, keys} {}
    FakeMachine machine;
    FakeFolders folders;
    FakeRandom random;
    FakeClock clock;
    FakeKeyProtector keys;
    Platform platform;
};

struct StoreSession {
    StoreSession(SequencePlatform& p, Path r) : fakes(p), platform(p.platform), root(std::move(r)) {}
    Path data_folder() const { return root / "data"; }
    Path settings_file() const { return root / "config" / "cai-dat.json"; }

    SequencePlatform& fakes;
    Platform& platform;
    Path root;
    std::shared_ptr<OfflineStore> store;
    std::vector<std::string> uids;      // every order created, in order
    std::vector<std::string> problems;  // operations that failed with no power cut
};

struct SessionOperation {
    std::string name;
    std::function<void(StoreSession&)> run;
};

namespace operations {
SessionOperation first_start();
SessionOperation settings_saved();
// After `days_later` days on the clock.
SessionOperation full_save(std::string spa, int days_later = 0);
SessionOperation incremental_save();
SessionOperation order_created();
// `order`: the index of the order in the session, in order of creation.
SessionOperation marked_sent(std::size_t order);
SessionOperation marked_failed(std::size_t order);
SessionOperation retried(std::size_t order);
SessionOperation cleared();
SessionOperation wiped();
}  // namespace operations

// The whole life: every operation above, and the codes starting again after
// the spa reset and the wipe.
std::vector<SessionOperation> mixed_sequence();

// Runs the operations; `begin` hears each name before it runs.
void run_session(StoreSession& session, const std::vector<SessionOperation>& sequence,
                 const std::function<void(const std::string&)>& begin = {});

// No two orders share a code, and the state's counter is at or past every
// order's number, so the next codes are new. The problems found, if any.
std::vector<std::string> order_code_problems(OfflineStore& store);

// What the next start must find in an image of the session's root, beyond
// the file-by-file rule of the replay: the store opens with its own key
// (nothing moved aside), no two orders share a code, and the state's counter
// is at or past every order's number, so the next codes are new.
std::vector<std::string> check_next_start(const DiskImage& image, const Path& root);

}  // namespace ondessa::testing
