// Store files damaged or unreadable between two runs, each checked as the
// next start would: a file that was read and does not open counts as absent,
// one that cannot be read is never taken for an absent one, and no code is
// ever given twice.

#include <gtest/gtest.h>

#include <functional>

#include "core/store/local_orders.hpp"
#include "core/store/offline_data.hpp"
#include "core/store/offline_store.hpp"
#include "support/fakes.hpp"
#include "support/store_sequence.hpp"

namespace ondessa {
namespace {

using testing::FakeFiles;

const Path kData = "/home/le-tan/.local/share/app";
const Path kStoreFolder = kData / "mat-mang";
const OrderDevice kDevice{"3fa9c0de", "QUAY-1"};

json::value full_copy(std::string_view spa) {
    return json::object{{"loai", "day-du"}, {"ma_spa", spa}, {"so_ngay_mat_mang", 7}};
}
json::value an_order() { return json::object{{"dong", json::array{json::object{{"ma", "DV1"}}}}}; }

// An earlier run: data saved, order 0001 sent, order 0002 waiting.
struct EarlierRun {
    FakeFiles files;
    testing::SequencePlatform fakes{files};
    Platform& platform = fakes.platform;
    std::string sent, waiting;

    EarlierRun() {
        auto store = open_store(platform, kData);
        EXPECT_TRUE(store.ok());
        EXPECT_TRUE(save_data(**store, full_copy("spa-1"), "thu-ngan").ok());
        sent = create_order(**store, kDevice, an_order())->uid;
        waiting = create_order(**store, kDevice, an_order())->uid;
        EXPECT_TRUE(mark_sent(**store, sent, nullptr).ok());
    }
    Path order_file(const std::string& uid) const { return kStoreFolder / "don" / (uid + ".bin"); }
    std::shared_ptr<OfflineStore> next_start() {
        auto store = open_store(platform, kData);
        EXPECT_TRUE(store.ok()) << (store ? "" : store.error());
        return store ? *store : nullptr;
    }
};

std::uint64_t number_of(const Result<LocalOrder>& created) {
    EXPECT_TRUE(created.ok()) << (created ? "" : created.error());
    if (!created) return 0;
    return local_order_number(created->payload.at("ma_tam").as_string()).value_or(0);
}

constexpr std::string_view kUnreadableOrders =
    "Chưa xoá được dữ liệu trên máy: còn 1 tệp đơn không đọc được (Permission denied), có thể là đơn chưa "
    "gửi. Đơn vẫn giữ trên máy.";

TEST(DamagedFiles, EachKindAsTheNextStartFindsIt) {
    const Path state = kStoreFolder / "trang-thai.bin";
    auto numbering_goes_on = [](EarlierRun&, OfflineStore& s) {
        ASSERT_TRUE(save_data(s, full_copy("spa-1"), "thu-ngan").ok());
        EXPECT_EQ(number_of(create_order(s, kDevice, an_order())), 3u) << "0001 and 0002 are taken";
    };
    const struct {
        const char* what;
        std::function<void(EarlierRun&)> damage;
        std::function<void(EarlierRun&, OfflineStore&)> check;
    } cases[] = {
        // The record's counter is lost: the orders' own codes carry on.
        // (Without the record there is no data either: the back office,
        // seeing none, sends a full copy first.)
        {"state record with a flipped bit", [&](EarlierRun& r) { r.files.files[state][40] ^= 1; }, numbering_goes_on},
        {"state record cut short", [&](EarlierRun& r) { r.files.files[state].resize(30); }, numbering_goes_on},
        {"state record deleted", [&](EarlierRun& r) { r.files.files.erase(state); }, numbering_goes_on},
        // Unreadable is not absent: no change writes its defaults back.
        {"state record unreadable", [&](EarlierRun& r) { r.files.fail_read.insert(state); },
         [](EarlierRun& r, OfflineStore& s) {
             const std::string text = "Không đọc được dữ liệu trên máy: Permission denied";
             EXPECT_EQ(create_order(s, kDevice, an_order()).error(), text);
             EXPECT_EQ(save_data(s, full_copy("spa-2"), "thu-ngan").error(), text);
             EXPECT_EQ(clear_data(s).error(), text);
             EXPECT_EQ(status_object(s, {}).value().at("pending_count"), 1);
             r.files.fail_read.clear();
             EXPECT_EQ(load_state(s).spa, "spa-1") << "the record was left as it was";
         }},
        {"waiting order unreadable", [](EarlierRun& r) { r.files.fail_read.insert(r.order_file(r.waiting)); },
         [](EarlierRun& r, OfflineStore& s) {
             EXPECT_EQ(status_object(s, {}).value().at("pending_count"), 0) << "it cannot be counted";
             EXPECT_EQ(wipe_store(s).error(), kUnreadableOrders);
             EXPECT_EQ(save_data(s, full_copy("spa-2"), "thu-ngan").error(), kUnreadableOrders);
             EXPECT_TRUE(r.files.exists(r.order_file(r.waiting)));
             EXPECT_TRUE(r.files.exists(r.order_file(r.sent)));
         }},
        // Read, but not an order under this key: deletable as before.
        {"waiting order with a flipped bit", [](EarlierRun& r) { r.files.files[r.order_file(r.waiting)][50] ^= 1; },
         [](EarlierRun& r, OfflineStore& s) {
             EXPECT_EQ(status_object(s, {}).value().at("pending_count"), 0);
             EXPECT_EQ(wipe_store(s).value(), true);
             EXPECT_FALSE(r.files.exists(r.order_file(r.waiting)));
         }},
        {"folder of orders unreadable", [](EarlierRun& r) { r.files.fail_list.insert(kStoreFolder / "don"); },
         [](EarlierRun& r, OfflineStore& s) {
             const std::string text = "Không đọc được danh sách đơn trên máy: Permission denied";
             EXPECT_EQ(status_object(s, {}).error(), text);
             EXPECT_EQ(pending_payloads(s).error(), text);
             EXPECT_EQ(wipe_store(s).error(), text);
             EXPECT_TRUE(r.files.exists(r.order_file(r.waiting)));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EarlierRun run;
        c.damage(run);
        std::shared_ptr<OfflineStore> store = run.next_start();
        ASSERT_NE(store, nullptr);
        c.check(run, *store);
    }
}

// A failed wipe keeps the counter: the orders it could not remove keep
// their codes to themselves.
TEST(DamagedFiles, AWipeThatCannotRemoveEverythingKeepsTheCounter) {
    EarlierRun run;
    std::shared_ptr<OfflineStore> store = run.next_start();
    ASSERT_TRUE(mark_sent(*store, run.waiting, nullptr).ok());
    run.files.files[kStoreFolder / "don" / "khong-xoa-duoc"] = "";
    run.files.folders.insert(kStoreFolder / "don" / "thu-muc");
    run.files.files[kStoreFolder / "don" / "thu-muc" / "x"] = "";  // a folder that is not empty stays
    Result<bool> wiped = wipe_store(*store);
    ASSERT_FALSE(wiped.ok());
    EXPECT_EQ(wiped.error(), "Không xoá được dữ liệu trên máy: Directory not empty");
    EXPECT_EQ(load_state(*store).sequence, 2u);
}

}  // namespace
}  // namespace ondessa
