#pragma once
// The store's life as a front desk lives it, as named operations over any
// file system: first start, settings, full and incremental saves, orders
// created, marked sent and failed, retried, the seven-day clean-up, clearing,
// the reset for another spa and the wipe. The crash replay records it, and
// the trace of the real process is held to the same steps.

#include <functional>
#include <map>
#include <memory>
#include <set>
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

// What the page and the web application were told of one order, and so in
// which states the next start may find it.
struct OrderExpectation {
    std::set<std::string> states;
    bool may_be_gone = false;  // an operation that deletes orders ran, and it may not be waiting
};

struct StoreSession {
    StoreSession(SequencePlatform& p, Path r) : fakes(p), platform(p.platform), root(std::move(r)) {}
    Path data_folder() const { return root / "data"; }
    Path settings_file() const { return root / "config" / "cai-dat.json"; }

    SequencePlatform& fakes;
    Platform& platform;
    Path root;
    std::shared_ptr<OfflineStore> store;
    std::vector<std::string> uids;      // every order created, in order; empty where creating failed
    std::vector<std::string> problems;  // operations that failed with no power cut
    std::vector<std::string> errors;    // the texts those failures gave the page
    std::vector<std::string> violations;  // what must never happen, whatever the disk does
    std::map<std::string, OrderExpectation> ledger;
    std::set<std::string> wiped_uids;   // deleted by a wipe or a reset that succeeded
    std::string spa;                    // the spa of the last full save that succeeded
};

struct SessionOperation {
    std::string name;
    std::function<void(StoreSession&)> run;
    // Its removals must be on the disk when it succeeds: after a wipe or a
    // reset, old orders coming back would repeat codes.
    bool removals_promised = false;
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
// A wipe while an order waits: refused, nothing deleted.
SessionOperation wipe_refused();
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
// The same, and every order is where the session's ledger says it may be:
// none lost, none back from a wipe, none there that the page was told was
// not saved, none waiting again after it was reported sent.
std::vector<std::string> check_next_start(const DiskImage& image, const Path& root, const StoreSession& told);

// Whether an operation's failure reached the page as one of its sentences.
bool is_store_sentence(std::string_view text);

}  // namespace ondessa::testing
