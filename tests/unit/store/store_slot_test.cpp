// The store reopened by the offline commands after the keyring could not be
// reached at start, and only then.

#include <gtest/gtest.h>

#include <functional>

#include "core/store/offline_data.hpp"
#include "core/store/offline_store.hpp"
#include "support/fakes.hpp"

namespace ondessa {
namespace {

const Path kDataFolder = "/home/le-tan/.local/share/app";
const Path kStore = kDataFolder / "mat-mang";

struct Machine {
    testing::TestApplication t;

    // A store that already holds data, from an earlier run.
    void earlier_run_with_data() {
        auto store = open_store(t.platform, kDataFolder);
        ASSERT_TRUE(store.ok());
        ASSERT_TRUE(save_data(**store, json::parse(R"({"loai":"day-du"})"), "thu-ngan").ok());
    }
    void start() { t.state.offline_store.open_at_start(t.platform, kDataFolder); }
    Result<json::value> status() { return t.call("offline_status", json::object(), testing::local_caller()); }
    bool moved_aside() {
        for (const Path& folder : t.files.folders) {
            if (folder.parent_path() == kStore && folder.filename().string().starts_with("khong-mo-duoc-")) return true;
        }
        return false;
    }
};

struct LateKeyring : ::testing::Test, Machine {};

TEST_F(LateKeyring, TheFirstCommandAfterThePauseOpensTheStore) {
    earlier_run_with_data();
    t.keys.available = false;
    start();
    EXPECT_EQ(status().error(), "Không mở được kho dữ liệu trên máy.");
    const int at_start = t.keys.conversations;

    t.keys.available = true;  // unlocked by the user a little later
    t.clock.now += kStoreRetrySeconds - 1;
    EXPECT_EQ(status().error(), "Không mở được kho dữ liệu trên máy.");
    EXPECT_EQ(t.keys.conversations, at_start) << "no second attempt within 30 seconds";

    t.clock.now += 1;
    Result<json::value> opened = status();
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(opened->at("has_data"), true) << "the same key: the data of the earlier run";
    EXPECT_FALSE(moved_aside());
    const int after = t.keys.conversations;
    EXPECT_TRUE(status().ok());
    EXPECT_EQ(t.keys.conversations, after) << "open now: the keyring is not asked again";
}

TEST_F(LateKeyring, StillUnreachableIsTriedAgainEvery30Seconds) {
    earlier_run_with_data();
    t.keys.available = false;
    start();
    int asked = t.keys.conversations;
    for (int round = 0; round < 3; ++round) {
        t.clock.now += kStoreRetrySeconds;
        EXPECT_EQ(status().error(), "Không mở được kho dữ liệu trên máy.");
        EXPECT_EQ(status().error(), "Không mở được kho dữ liệu trên máy.");
        EXPECT_EQ(t.keys.conversations, ++asked) << "once per 30 seconds, round " << round;
    }
    EXPECT_FALSE(moved_aside());
    EXPECT_TRUE(t.files.exists(kStore / "khoa.bin"));
}

TEST_F(LateKeyring, AFirstRunOnALockedKeyringMakesItsKeyLater) {
    t.keys.available = false;
    start();
    EXPECT_FALSE(t.files.exists(kStore / "khoa.bin"));
    t.keys.available = true;
    t.clock.now += kStoreRetrySeconds;
    ASSERT_TRUE(status().ok());
    EXPECT_TRUE(t.files.exists(kStore / "khoa.bin"));
}

// A keyring that answers but cannot open the key: at start this moves the old
// store aside; a retry never does, and stops trying.
TEST_F(LateKeyring, AKeyThatDoesNotOpenIsNotRetriedAndNothingMoves) {
    earlier_run_with_data();
    const std::string key_file = *t.files.read_file(kStore / "khoa.bin");
    t.keys.available = false;
    start();
    t.keys.available = true;
    t.keys.owner = "nguoi-khac";
    t.clock.now += kStoreRetrySeconds;
    EXPECT_EQ(status().error(), "Không mở được kho dữ liệu trên máy.");
    const int asked = t.keys.conversations;
    t.clock.now += 10 * kStoreRetrySeconds;
    EXPECT_EQ(status().error(), "Không mở được kho dữ liệu trên máy.");
    EXPECT_EQ(t.keys.conversations, asked);
    EXPECT_FALSE(moved_aside());
    EXPECT_EQ(*t.files.read_file(kStore / "khoa.bin"), key_file);
    EXPECT_TRUE(t.files.exists(kStore / "du-lieu.bin"));
}

// Nothing wrong with the key itself: its file unreadable for a while (its
// rights after a start with sudo, a read error), or another copy of the
// program holding the store while a first key had to be made. Nothing moves
// aside, the start does not wait, and the store opens once it can.
TEST_F(LateKeyring, AKeyFileUnreadableOrAStoreHeldElsewhereIsTriedAgain) {
    const struct {
        const char* what;
        bool earlier_data;
        std::function<void(testing::FakeFiles&)> block, mend;
    } cases[] = {
        {"key file unreadable", true, [](testing::FakeFiles& f) { f.fail_read.insert(kStore / "khoa.bin"); },
         [](testing::FakeFiles& f) { f.fail_read.clear(); }},
        {"store held by another copy on a first start", false,
         [](testing::FakeFiles& f) { f.busy_locks.insert(kStore / "khoa-ghi"); },
         [](testing::FakeFiles& f) { f.busy_locks.clear(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Machine fresh;
        testing::TestApplication& app = fresh.t;
        if (c.earlier_data) fresh.earlier_run_with_data();
        c.block(app.files);
        fresh.start();
        EXPECT_EQ(fresh.status().error(), "Không mở được kho dữ liệu trên máy.");
        c.mend(app.files);
        app.clock.now += kStoreRetrySeconds;
        Result<json::value> opened = fresh.status();
        ASSERT_TRUE(opened.ok()) << opened.error();
        EXPECT_EQ(opened->at("has_data"), c.earlier_data) << "the same key: the data of the earlier run";
        EXPECT_FALSE(fresh.moved_aside());
    }
}

// A store whose key opens needs no hold to open: a stopped second copy of
// the program does not keep this one from starting with its store.
TEST_F(LateKeyring, AStoreHeldElsewhereOpensAtStartWhenItsKeyOpens) {
    earlier_run_with_data();
    t.files.busy_locks.insert(kStore / "khoa-ghi");
    start();
    Result<json::value> opened = status();
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(opened->at("has_data"), true);
    Result<json::value> saved =
        t.call("offline_save_data", json::object{{"data", json::object{{"loai", "day-du"}}}, {"user", "thu-ngan"}},
               testing::local_caller());
    EXPECT_EQ(saved.error(), kStoreBusyMessage) << "a change still waits its turn, for a while";
}

TEST_F(LateKeyring, OtherFailuresAtStartAreNotRetried) {
    t.files.fail_create.insert(kStore);
    start();
    t.files.fail_create.clear();
    t.clock.now += 10 * kStoreRetrySeconds;
    EXPECT_EQ(status().error(), "Không mở được kho dữ liệu trên máy.");
    EXPECT_EQ(t.keys.conversations, 0);
}

}  // namespace
}  // namespace ondessa
