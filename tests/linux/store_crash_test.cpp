#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "core/store/local_orders.hpp"
#include "core/store/offline_data.hpp"
#include "support/store_fixture.hpp"

namespace ondessa {
namespace {

std::string snapshot_of(int version) {
    json::object data{{"loai", "day-du"}, {"phien", version}};
    json::array customers;
    for (int i = 0; i < 500; ++i) {
        customers.push_back(json::object{{"so_dien_thoai", "09" + std::to_string(10000000 + i)},
                                         {"ten", "Khách hàng số " + std::to_string(i)}});
    }
    data["khach"] = std::move(customers);
    return json_compact(data);
}

[[noreturn]] void run_child(const Path& folder, int report_fd) {
    testing::RealFilesPlatform p;
    auto store = open_store(p.platform, folder);
    if (!store) _exit(2);
    const json::value a = json::parse(snapshot_of(1)), b = json::parse(snapshot_of(2));
    const json::value order = json::parse(R"({"dong":[{"ma":"DV1","so_luong":1}]})");
    OrderDevice device{"3fa9c0de", "QUAY"};
    for (int i = 0;; ++i) {
        (void)save_data(**store, i % 2 ? a : b, "thu-ngan");
        Result<LocalOrder> created = create_order(**store, device, order);
        if (created) {
            std::string line = created->uid + "\n";
            if (::write(report_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(3);
        }
    }
}

// A process killed at any moment of a save or an order creation leaves every
// store file whole (old or new content), and loses no order it reported.
TEST(StoreCrash, KilledMidWriteLosesNothing) {
    testing::TempDir folder;
    std::set<std::string> reported;
    std::mt19937 rng(12345);
    const int rounds = 25;
    for (int round = 0; round < rounds; ++round) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            run_child(folder.path(), fds[1]);
        }
        ::close(fds[1]);
        // The random moment starts once the writer is at work, however slowly
        // a loaded machine starts it.
        std::string buffer;
        char chunk[4096];
        for (ssize_t n; buffer.find('\n') == std::string::npos && (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) {
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        ASSERT_NE(buffer.find('\n'), std::string::npos) << "round " << round << ": the writer saved no order";
        std::this_thread::sleep_for(std::chrono::milliseconds(30 + rng() % 270));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer must still be running when killed";
        for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) buffer.append(chunk, static_cast<std::size_t>(n));
        ::close(fds[0]);
        for (std::size_t start = 0, end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1) {
            reported.insert(buffer.substr(start, end - start));
        }

        testing::RealFilesPlatform p;
        auto store = open_store(p.platform, folder.path());
        ASSERT_TRUE(store.ok()) << store.error();
        OfflineStore& s = **store;
        if (std::filesystem::exists(s.snapshot_path())) {
            std::optional<json::value> snapshot = read_snapshot(s);
            ASSERT_TRUE(snapshot.has_value()) << "round " << round << ": snapshot torn";
            int version = static_cast<int>(snapshot->at("phien").as_int64());
            EXPECT_TRUE(version == 1 || version == 2);
        }
        if (std::filesystem::exists(s.state_path())) {
            EXPECT_TRUE(s.read_sealed_json(s.state_path(), kStateLabel).has_value()) << "round " << round;
        }
        std::set<std::string> on_disk;
        std::set<std::string> codes;
        for (const auto& entry : std::filesystem::directory_iterator(s.orders_folder())) {
            if (entry.path().extension() != ".bin") continue;
            std::optional<LocalOrder> order = read_order(s, entry.path());
            ASSERT_TRUE(order.has_value()) << "round " << round << ": order file torn " << entry.path();
            on_disk.insert(order->uid);
            EXPECT_TRUE(codes.insert(std::string(order->payload.at("ma_tam").get_string())).second)
                << "two orders share a code";
        }
        for (const std::string& uid : reported) {
            EXPECT_TRUE(on_disk.count(uid)) << "round " << round << ": reported order " << uid << " lost";
        }
    }
}

}  // namespace
}  // namespace ondessa
