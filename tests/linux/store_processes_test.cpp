// The program started twice: two processes on one store, both creating
// orders and saving data at the same time, each with its own in-process lock.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "core/store/local_orders.hpp"
#include "core/store/offline_data.hpp"
#include "support/store_fixture.hpp"

namespace ondessa {
namespace {

// Each writer saves data at i = 0, 25, ..., 225 (10 times) and marks orders sent at i = 0, 10,
// ..., 240 (25 times). The totals checked at the end, 500 orders and 50 sent, follow from this
// number.
constexpr int kOrdersEach = 250;
constexpr int kCustomers = 300;

// Only "phien" depends on `version`. The customer list is the same for each version, so the final
// size check holds whichever process saved last.
json::value snapshot(int version) {
    json::array customers;
    for (int i = 0; i < kCustomers; ++i) {
        // Adding 10000000 keeps the number at eight digits, so i = 7 gives "0910000007".
        customers.push_back(json::object{{"so_dien_thoai", "09" + std::to_string(10000000 + i)},
                                         {"ten", "Khách hàng số " + std::to_string(i)}});
    }
    return json::object{{"loai", "day-du"}, {"phien", version}, {"khach", std::move(customers)}};
}

// Waits for the go byte, then creates the orders, saving data now and then
// and marking some of its own orders sent; reports each uid on `report_fd`.
[[noreturn]] void run_writer(const Path& folder, int go_fd, int report_fd, int which) {
    // Runs in the forked child, which opens the store for itself. Each failure has its own exit
    // code, 2 to 7, which the parent prints. `_exit` skips the exit handlers and stdio buffers
    // inherited from the test process.
    testing::RealFilesPlatform p;
    auto store = open_store(p.platform, folder);
    if (!store) _exit(2);
    char go = 0;
    // Blocks until the parent writes. If the parent ends first, the read meets end of file,
    // returns 0 and the child leaves with 3.
    if (::read(go_fd, &go, 1) != 1) _exit(3);
    const json::value data = snapshot(which);
    const json::value order = json::parse(R"({"dong":[{"ma":"DV1","so_luong":1}]})");
    OrderDevice device{"3fa9c0de", "QUAY-" + std::to_string(which)};
    for (int i = 0; i < kOrdersEach; ++i) {
        if (i % 25 == 0 && !save_data(**store, data, "thu-ngan")) _exit(4);
        Result<LocalOrder> created = create_order(**store, device, order);
        if (!created) _exit(5);
        // Changes an order that already exists while the other process is creating its own, so
        // lost changes to orders show up as well as lost orders.
        if (i % 10 == 0 && !mark_sent(**store, created->uid, json::object{{"ma_don", i}})) _exit(6);
        // The parent splits on the newline. Pipe writes of up to PIPE_BUF bytes are atomic, so
        // short lines from the two writers do not mix.
        std::string line = created->uid + "\n";
        if (::write(report_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(7);
    }
    _exit(0);
}

TEST(TwoProcesses, OneStoreNoOrderLostNoCodeTwice) {
    testing::TempDir folder;
    {
        // This scope creates the store with a first snapshot and closes it before the fork, so the
        // children inherit no open store.
        testing::RealFilesPlatform p;
        auto store = open_store(p.platform, folder.path());
        ASSERT_TRUE(store.ok()) << store.error();
        ASSERT_TRUE(save_data(**store, snapshot(0), "thu-ngan").ok());
    }
    int go[2], report[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(report), 0);
    pid_t writers[2];
    for (int which = 0; which < 2; ++which) {
        writers[which] = ::fork();
        ASSERT_GE(writers[which], 0);
        if (writers[which] == 0) {
            ::close(go[1]);
            ::close(report[0]);
            // Does not return, so the child never goes on with the parent's loop or its checks.
            run_writer(folder.path(), go[0], report[1], which + 1);
        }
    }
    ::close(go[0]);
    ::close(report[1]);
    ASSERT_EQ(::write(go[1], "gg", 2), 2);  // both start together
    ::close(go[1]);

    std::string buffer;
    char chunk[4096];
    // End of file comes only once both writers have exited and the parent has closed its own write
    // end. Reading comes before `waitpid` because a writer blocked on a full pipe would never
    // exit.
    for (ssize_t n; (n = ::read(report[0], chunk, sizeof chunk)) > 0;) buffer.append(chunk, static_cast<std::size_t>(n));
    ::close(report[0]);
    for (pid_t writer : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
    }
    std::set<std::string> reported;
    // Takes one uid per newline: "a\nb\n" gives "a" and "b". A tail without a newline is not
    // counted.
    for (std::size_t start = 0, end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1) {
        reported.insert(buffer.substr(start, end - start));
    }
    // The set merges duplicates, so a size of 500 also shows that no uid was given out twice.
    EXPECT_EQ(reported.size(), 2u * kOrdersEach);

    // A newly opened store, so the checks below see what the writers left on disk.
    testing::RealFilesPlatform p;
    auto opened = open_store(p.platform, folder.path());
    ASSERT_TRUE(opened.ok()) << opened.error();
    OfflineStore& store = **opened;
    std::set<std::string> on_disk, codes;
    std::size_t sent = 0;
    for (const LocalOrder& order : list_orders(store)) {
        on_disk.insert(order.uid);
        codes.insert(std::string(order.payload.at("ma_tam").get_string()));
        sent += order.state == kOrderSent;
    }
    EXPECT_EQ(on_disk, reported) << "every reported order on disk, and nothing else";
    EXPECT_EQ(codes.size(), on_disk.size()) << "two orders share a code";
    EXPECT_EQ(sent, 2u * (kOrdersEach / 10)) << "a change to an order was lost";
    // If both processes read n and both wrote n + 1, the final sequence would fall short of 500.
    EXPECT_EQ(load_state(store).sequence, 2u * kOrdersEach) << "a sequence update was lost";
    std::optional<json::value> data = read_snapshot(store);
    ASSERT_TRUE(data.has_value()) << "snapshot torn";
    EXPECT_EQ(data->at("khach").as_array().size(), static_cast<std::size_t>(kCustomers));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(store.directory())) {
        EXPECT_NE(entry.path().extension(), ".tam") << entry.path();
    }
}

// Every change, whatever the command, writes only while holding the lock that
// the other process takes too.
TEST(TwoProcesses, EveryChangeWritesUnderTheSharedLock) {
    testing::TestApplication t;
    const Path data_folder = "/home/le-tan/.local/share/app";
    // Set before the store is opened, so that writes made while opening are watched too.
    t.files.watched_lock = data_folder / "mat-mang" / "khoa-ghi";
    t.state.offline_store.open_at_start(t.platform, data_folder);
    t.state.access.grant_origin("https://spa1.example");
    auto call = [&](std::string_view command, json::object args) {
        // Wiping is for the web application only.
        Result<json::value> r = t.call(command, args, command == "offline_wipe" ? testing::server_caller()
                                                                                : testing::local_caller());
        EXPECT_TRUE(r.ok()) << command << ": " << (r ? "" : r.error());
        return r ? *r : json::value();
    };
    call("offline_save_data", {{"data", json::parse(R"({"loai":"day-du","ma_spa":"a"})")}, {"user", "u"}});
    // The uid returned here feeds the next three commands, which take this one order through
    // failed, retry and sent.
    json::value order = call("offline_create_order", {{"order", json::parse(R"({"dong":[1]})")}});
    json::string uid = order.at("uid").as_string();
    call("offline_mark_failed", {{"uid", uid}, {"message", "lỗi"}});
    call("offline_retry", {{"uid", uid}});
    call("offline_mark_sent", {{"uid", uid}, {"result", nullptr}});
    call("offline_save_data", {{"data", json::parse(R"({"mat_hang":[]})")}, {"user", "u"}});
    call("offline_save_data", {{"data", json::parse(R"({"loai":"day-du","ma_spa":"b"})")}, {"user", "u"}});
    call("offline_clear", {});
    call("offline_wipe", {});
    // Without a minimum number of writes, the empty list expected below would also pass if nothing
    // had been written.
    EXPECT_GE(t.files.writes, 10);
    EXPECT_EQ(t.files.written_unlocked, std::vector<Path>{});
    EXPECT_EQ(t.files.locks_held[t.files.watched_lock], 0) << "every lock released";
}

}  // namespace
}  // namespace ondessa
