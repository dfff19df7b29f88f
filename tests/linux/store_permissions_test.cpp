// The store's folders on Linux: mode 0700, also for folders an older
// version made.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/store/local_orders.hpp"
#include "core/store/offline_data.hpp"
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

const json::value kFullCopy = json::object{{"loai", "day-du"}, {"so_ngay_mat_mang", 7}};
const json::value kOrder = json::object{{"dong", json::array{1}}};

// A pipe put under an order file's name is not read (nothing waits on it)
// and, not being a readable order, it keeps the store from being wiped.
TEST_F(PrivateStore, APipeNamedLikeAnOrderNeitherHangsNorIsWipedAway) {
    auto store = open();
    ASSERT_TRUE(save_data(*store, kFullCopy, "thu-ngan").ok());
    const Path pipe = store_dir / "don" / "00000000-0000-4000-8000-000000000000.bin";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(status_object(*store, {}).value().at("pending_count"), 0);
    EXPECT_TRUE(pending_payloads(*store).value().empty());
    Result<bool> wiped = wipe_store(*store);
    ASSERT_FALSE(wiped.ok());
    EXPECT_EQ(wiped.error(), "Chưa xoá được dữ liệu trên máy: còn 1 tệp đơn không đọc được (Invalid argument), có "
                             "thể là đơn chưa gửi. Đơn vẫn giữ trên máy.");
    EXPECT_TRUE(std::filesystem::exists(pipe));
}

// A store whose folders and files became read-only still opens and hands
// out its waiting orders and its status; a change says it cannot write.
// The problems found, empty when none.
std::vector<std::string> read_only_store_problems() {
    std::vector<std::string> problems;
    char made[] = "/tmp/ondessa-chi-doc-XXXXXX";
    if (::mkdtemp(made) == nullptr) return {"no temporary folder"};
    const Path folder = made;
    testing::RealFilesPlatform p;
    {
        auto store = open_store(p.platform, folder);
        if (!store) return {"first open: " + store.error()};
        if (!save_data(**store, kFullCopy, "thu-ngan") || !create_order(**store, {"3fa9", "QUAY"}, kOrder)) {
            return {"the earlier run failed"};
        }
    }
    namespace fs = std::filesystem;
    const Path store_dir = folder / "mat-mang";
    for (const auto& entry : fs::recursive_directory_iterator(store_dir)) {
        fs::permissions(entry.path(), entry.is_directory() ? fs::perms::owner_read | fs::perms::owner_exec
                                                           : fs::perms::owner_read);
    }
    fs::permissions(store_dir, fs::perms::owner_read | fs::perms::owner_exec);
    auto store = open_store(p.platform, folder);
    if (!store) {
        problems.push_back("a read-only store does not open: " + store.error());
    } else {
        Result<json::object> status = status_object(**store, {});
        if (!status || status->at("pending_count") != 1) problems.push_back("no status with its waiting order");
        Result<json::array> pending = pending_payloads(**store);
        if (!pending || pending->size() != 1) problems.push_back("the waiting order is not handed out");
        Result<LocalOrder> created = create_order(**store, {"3fa9", "QUAY"}, kOrder);
        if (created || created.error() != "Không ghi được dữ liệu trên máy: Permission denied") {
            problems.push_back("a change did not say it cannot write: " + (created ? "done" : created.error()));
        }
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_directory()) fs::permissions(entry.path(), fs::perms::owner_all);
    }
    fs::permissions(folder / "mat-mang", fs::perms::owner_all);
    fs::permissions(folder / "mat-mang" / "don", fs::perms::owner_all);
    fs::remove_all(folder);
    return problems;
}

TEST(ReadOnlyStore, StillHandsOutItsWaitingOrdersAndStatus) {
    if (::geteuid() != 0) {
        for (const std::string& problem : read_only_store_problems()) ADD_FAILURE() << problem;
        return;
    }
    // Root's access is not bound by modes: the check runs as nobody.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(2);
        std::vector<std::string> problems = read_only_store_problems();
        for (const std::string& problem : problems) std::fprintf(stderr, "%s\n", problem.c_str());
        std::_Exit(problems.empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the problems are on the error output above";
}

}  // namespace
}  // namespace ondessa
