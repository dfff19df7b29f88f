// The store's folders on Linux: mode 0700, also for folders an older
// version made.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/store/offline_store.hpp"
#include "support/store_fixture.hpp"

namespace ondessa {
namespace {

struct PrivateStore : ::testing::Test {
    testing::TempDir folder;
    linux_platform::Files files;
    linux_platform::SystemRandom random;
    testing::FakeMachine machine;
    testing::FakeFolders folders;
    testing::FakeClock clock;
    testing::FakeKeyProtector keys;
    Platform platform{files, machine, folders, random, clock, keys};
    Path store_dir = folder.path() / "mat-mang";

    std::shared_ptr<OfflineStore> open() {
        Result<std::shared_ptr<OfflineStore>> opened = open_store(platform, folder.path());
        EXPECT_TRUE(opened.ok()) << (opened ? "" : opened.error());
        return opened ? *opened : nullptr;
    }
};

// Other users of the machine may not list the orders or read their times.
TEST_F(PrivateStore, FoldersAreOpenToTheUserOnly) {
    namespace fs = std::filesystem;
    const fs::perms others = fs::perms::group_all | fs::perms::others_all;
    // A store made before folders were made private.
    fs::create_directories(store_dir / "don");
    fs::permissions(store_dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_exec);
    fs::permissions(store_dir / "don", fs::perms::all);
    auto store = open();
    for (const Path& p : {store_dir, store_dir / "don"}) {
        EXPECT_EQ(fs::status(p).permissions() & others, fs::perms::none) << p;
    }
    // A new store in new folders: made private from the start.
    Path fresh = folder.path() / "moi" / "du-lieu-may";
    ASSERT_TRUE(open_store(platform, fresh).ok());
    for (const Path& p : {folder.path() / "moi", fresh, fresh / "mat-mang", fresh / "mat-mang" / "don"}) {
        EXPECT_EQ(fs::status(p).permissions() & others, fs::perms::none) << p;
    }
}

}  // namespace
}  // namespace ondessa
