#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "core/server/device.hpp"
#include "core/store/local_orders.hpp"
#include "core/store/offline_data.hpp"
#include "support/store_fixture.hpp"

namespace ondessa {
namespace {

using testing::StoreApplication;

json::value parse(std::string_view text) { return json::parse(text); }

json::object save_args(std::string_view data, std::string_view user = "thu-ngan") {
    return json::object{{"data", parse(data)}, {"user", user}};
}

const char* kFull = R"({"loai":"day-du","ma_spa":"spa-1","moc_lan_sau":"m1","nguoi_dung":{"ten":"Lan"},)"
                    R"("khach":[{"so_dien_thoai":"0901","ten":"An"}],)"
                    R"("the_tra_truoc":[{"id":5,"con_lai":100},{"id":"5","con_lai":1},{"id":6,"con_lai":9}],)"
                    R"("mat_hang":[1,2]})";

struct Sync : ::testing::Test {
    StoreApplication t;
    json::value snapshot() { return *read_snapshot(t.store()); }
    json::value status() { return *t.call("offline_status", json::object()); }
    void save_ok(std::string_view data, std::string_view user = "thu-ngan") {
        Result<json::value> r = t.call("offline_save_data", save_args(data, user));
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_TRUE(r->is_null());
    }
    LocalOrder create(json::value order = parse(R"({"dong":[{"ma":"DV1"}]})")) {
        Result<json::value> r = t.call("offline_create_order", json::object{{"order", order}});
        EXPECT_TRUE(r.ok()) << (r ? "" : r.error());
        return *order_from_json(*r);
    }
};

TEST_F(Sync, IncrementalBeforeAnyFullCopyWritesNothing) {
    Result<json::value> r = t.call("offline_save_data", save_args(R"({"khach":[]})"));
    EXPECT_EQ(r.error(), "Cần lấy đủ dữ liệu trước.");
    EXPECT_FALSE(std::filesystem::exists(t.store_folder() / "du-lieu.bin"));
    EXPECT_FALSE(std::filesystem::exists(t.store_folder() / "trang-thai.bin"));
}

TEST_F(Sync, FullCopyIsKeptAsGivenAndSetsTheState) {
    save_ok(kFull, "  thu-ngan\u00a0");
    EXPECT_EQ(snapshot(), parse(kFull));
    OfflineState s = load_state(t.store());
    EXPECT_EQ(s.synced_at, t.clock.now);
    EXPECT_EQ(s.full_synced_at, t.clock.now);
    EXPECT_EQ(s.next_mark, "m1");
    EXPECT_EQ(s.user, "thu-ngan");
    EXPECT_EQ(s.user_name, "Lan");
    EXPECT_EQ(s.spa, "spa-1");
}

TEST_F(Sync, IncrementalMergesByKey) {
    save_ok(kFull);
    t.clock.now += 60;
    save_ok(R"({"loai":"thay-doi","moc_lan_sau":7,"mat_hang":[3],)"
            R"("khach":[{"ten":"no phone"},{"so_dien_thoai":"0902","ten":"Binh"},{"so_dien_thoai":"0901","ten":"An 2"}],)"
            R"("the_tra_truoc":[{"id":5,"con_lai":0},{"id":6,"con_lai":2}],"lieu_trinh":"not an array"})",
            " thu-ngan ");
    json::value n = snapshot();
    EXPECT_EQ(n.at("loai"), "day-du") << "the stored kind never changes";
    EXPECT_EQ(n.at("mat_hang"), parse("[3]"));
    EXPECT_EQ(n.at("khach"), parse(R"([{"so_dien_thoai":"0901","ten":"An 2"},{"so_dien_thoai":"0902","ten":"Binh"}])"));
    // Card 5 exhausted: both the number 5 and the text "5" go; card 6 replaced whole.
    EXPECT_EQ(n.at("the_tra_truoc"), parse(R"([{"id":6,"con_lai":2}])"));
    EXPECT_FALSE(n.get_object().contains("lieu_trinh"));
    OfflineState s = load_state(t.store());
    EXPECT_EQ(s.next_mark, std::nullopt) << "a marker that is not a text";
    EXPECT_EQ(s.full_synced_at + 60, s.synced_at);
}

TEST_F(Sync, IncrementalFromAnotherUserOrAfterClearIsRefused) {
    save_ok(kFull, "thu-ngan");
    EXPECT_EQ(t.call("offline_save_data", save_args("{}", "quan-ly")).error(), "Cần lấy đủ dữ liệu trước.");
    ASSERT_TRUE(t.call("offline_clear", json::object()).ok());
    EXPECT_EQ(t.call("offline_save_data", save_args("{}", "thu-ngan")).error(), "Cần lấy đủ dữ liệu trước.");
}

TEST(SyncMerge, ItemKeys) {
    auto key = [](std::string_view item) { return item_key(json::parse(item), "id"); };
    EXPECT_EQ(key(R"({"id":42})"), "42");
    EXPECT_EQ(key(R"({"id":"42"})"), "42");
    EXPECT_EQ(key(R"({"id":42.5})"), "42.5");
    EXPECT_EQ(key(R"({"id":42.0})"), "42.0") << "a fraction written out is not the integer";
    EXPECT_EQ(key(R"({"id":-3})"), "-3");
    EXPECT_EQ(key(R"({"id":true})"), std::nullopt);
    EXPECT_EQ(key(R"({"id":null})"), std::nullopt);
    EXPECT_EQ(key(R"({"ma":1})"), std::nullopt);
    EXPECT_EQ(key(R"([1])"), std::nullopt);
}

TEST(SyncMerge, RemovalKeepsItemsWithoutKeysAndNewItemsGoLast) {
    json::object n = json::parse(R"({"lieu_trinh":[{"x":1},{"id":1},{"id":2},{"id":1,"dup":true}]})").get_object();
    merge_incremental(n, json::parse(R"({"lieu_trinh":[{"id":3},{"id":1,"con_lai":-1.5},{"id":2,"con_lai":"0"}]})").get_object());
    EXPECT_EQ(json::value(n), json::parse(R"({"lieu_trinh":[{"x":1},{"id":2,"con_lai":"0"},{"id":3}]})"));
    json::object k = json::parse(R"({"khach":[{"so_dien_thoai":"1"}]})").get_object();
    merge_incremental(k, json::parse(R"({"khach":[{"so_dien_thoai":"1","con_lai":0}]})").get_object());
    EXPECT_EQ(json::value(k), json::parse(R"({"khach":[{"so_dien_thoai":"1","con_lai":0}]})"))
        << "customers are never removed";
}

TEST(SyncRules, OfflineDays) {
    const std::pair<const char*, int> cases[] = {{"30", 30}, {"1", 1}, {"0", 7},   {"31", 7},
                                                 {"-3", 7},  {"2.5", 7}, {"\"10\"", 7}, {"1e1", 7},
                                                 {"10.0", 7}, {"null", 7}, {"300", 7}};
    for (auto [raw, days] : cases) {
        std::string snapshot = std::string(R"({"a":{"so_ngay_mat_mang":1},"so_ngay_mat_mang":)") + raw + "}";
        EXPECT_EQ(offline_days(snapshot), days) << raw;
    }
    EXPECT_EQ(offline_days(std::string(R"({"x":1})")), 7);
    EXPECT_EQ(offline_days(std::nullopt), 7);
    EXPECT_EQ(offline_days(std::string("[30]")), 7);
}

TEST(SyncRules, FormatUtc) {
    EXPECT_EQ(format_utc(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(format_utc(1741334709), "2025-03-07T08:05:09Z");
    EXPECT_EQ(format_utc(951782400), "2000-02-29T00:00:00Z");
    EXPECT_EQ(format_utc(4102444799), "2099-12-31T23:59:59Z");
    EXPECT_EQ(format_utc(253402300800), "10000-01-01T00:00:00Z");
}

TEST_F(Sync, StatusObject) {
    save_ok(R"({"loai":"day-du","so_ngay_mat_mang":2,"moc_lan_sau":"m"})");
    t.clock.now += 3600;
    t.state->slow = true;
    EXPECT_EQ(status(), parse(R"({"has_data":true,"synced_at":"2025-12-14T08:13:20Z",)"
                              R"("full_synced_at":"2025-12-14T08:13:20Z","next_mark":"m","user":"thu-ngan",)"
                              R"("user_name":null,"pending_count":0,"failed_count":0,"offline_days":2,)"
                              R"("seconds_left":169200,"expired":false,"online":true,"slow":true})"));
    t.state->online = false;
    EXPECT_EQ(status().at("slow"), false) << "slow only counts while online";
    t.clock.now += 2 * 86400;
    EXPECT_EQ(status().at("expired"), true);
    EXPECT_EQ(status().at("seconds_left"), 0);
}

TEST_F(Sync, AClockBehindTheLastSaveGivesTheWholeAllowance) {
    save_ok(R"({"loai":"day-du"})");
    t.clock.now -= 5000;
    EXPECT_EQ(status().at("seconds_left"), 7 * 86400);
}

TEST_F(Sync, ClearKeepsOrdersAndIdentity) {
    save_ok(kFull);
    create();
    ASSERT_TRUE(t.call("offline_clear", json::object())->is_null());
    json::value s = status();
    EXPECT_EQ(s.at("has_data"), false);
    EXPECT_EQ(s.at("synced_at"), nullptr);
    EXPECT_EQ(s.at("full_synced_at"), nullptr);
    EXPECT_EQ(s.at("next_mark"), nullptr);
    EXPECT_EQ(s.at("expired"), true);
    EXPECT_EQ(s.at("pending_count"), 1);
    EXPECT_EQ(s.at("user"), "thu-ngan");
    EXPECT_EQ(load_state(t.store()).sequence, 1u);
}

TEST_F(Sync, SentOrdersAreCleanedUpAfterSevenDays) {
    save_ok(kFull);
    LocalOrder a = create(), b = create();
    ASSERT_TRUE(t.call("offline_mark_sent", json::object{{"uid", a.uid}, {"result", 1}}).ok());
    t.clock.now += 1;
    ASSERT_TRUE(t.call("offline_mark_sent", json::object{{"uid", b.uid}, {"result", 2}}).ok());
    t.clock.now += 604800;  // a: one second past seven days; b: exactly seven days
    save_ok(R"({"loai":"day-du"})");
    EXPECT_FALSE(std::filesystem::exists(t.store_folder() / "don" / (a.uid + ".bin")));
    EXPECT_TRUE(std::filesystem::exists(t.store_folder() / "don" / (b.uid + ".bin")));
}

TEST_F(Sync, AnotherSpaIsRefusedWhileOrdersWait) {
    save_ok(kFull);
    LocalOrder waiting = create();
    Result<json::value> r = t.call("offline_save_data", save_args(R"({"loai":"day-du","ma_spa":"spa-2"})"));
    EXPECT_EQ(r.error(),
              "Máy còn 1 đơn tạo trên máy của spa spa-1 chưa gửi (máy đang chuyển sang spa khác). Đơn vẫn "
              "giữ trên máy: nối lại phần mềm của spa spa-1 cho đơn gửi hết rồi mới dùng cho spa spa-2.");
    EXPECT_EQ(snapshot(), parse(kFull));
    EXPECT_EQ(load_state(t.store()).spa, "spa-1");

    // Once only failed or sent orders are left, the store is reset for the new spa.
    ASSERT_TRUE(t.call("offline_mark_failed", json::object{{"uid", waiting.uid}, {"message", "x"}}).ok());
    save_ok(R"({"loai":"day-du","ma_spa":"spa-2"})");
    OfflineState s = load_state(t.store());
    EXPECT_EQ(s.spa, "spa-2");
    EXPECT_EQ(s.sequence, 0u);
    EXPECT_TRUE(std::filesystem::is_empty(t.store_folder() / "don"));
    EXPECT_EQ(std::string_view(create().payload.at("ma_tam").get_string()).substr(5), "0001");
}

TEST_F(Sync, WipeRefusesWhileOrdersWait) {
    save_ok(kFull);
    LocalOrder waiting = create();
    t.state->access.grant_origin("https://spa1.example");
    EXPECT_EQ(*t.call("offline_wipe", json::object()), false);
    EXPECT_TRUE(std::filesystem::exists(t.store_folder() / "du-lieu.bin"));
    EXPECT_TRUE(std::filesystem::exists(t.store_folder() / "don" / (waiting.uid + ".bin")));

    ASSERT_TRUE(t.call("offline_mark_sent", json::object{{"uid", waiting.uid}, {"result", nullptr}}).ok());
    EXPECT_EQ(*t.call("offline_wipe", json::object(), testing::server_caller()), true);
    EXPECT_FALSE(std::filesystem::exists(t.store_folder() / "du-lieu.bin"));
    EXPECT_TRUE(std::filesystem::is_empty(t.store_folder() / "don"));
    EXPECT_EQ(load_state(t.store()), OfflineState{});
}

TEST_F(Sync, PageObjectCarriesTheSnapshotOrdersAndDevice) {
    t.machine.environment["COMPUTERNAME"] = "QUAY-1";
    save_ok(kFull);
    LocalOrder first = create();
    t.clock.now += 10;
    LocalOrder second = create();
    Result<json::value> page = t.call("offline_read_data", json::object());
    ASSERT_TRUE(page.ok()) << page.error();
    EXPECT_EQ(page->at("trang_thai"), status());
    EXPECT_EQ(page->at("du_lieu"), parse(kFull));
    const json::array& orders = page->at("don_tren_may").get_array();
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0].at("uid").get_string(), second.uid);
    EXPECT_EQ(orders[1].at("uid").get_string(), first.uid);
    EXPECT_EQ(page->at("may"), parse(std::string(R"({"ma":")") + device_identifier(t.machine) +
                                     R"(","ten":"QUAY-1","phien_ban":"1.2.0"})"));

    // Records pass through as stored; one whose members come in another order
    // (not as this program writes them) is read whole and written anew.
    LocalOrder third = create();
    json::object reordered = order_to_json(third);
    json::object moved{{"state", reordered.at("state")}};
    for (const auto& member : reordered) {
        if (member.key() != "state") moved[member.key()] = member.value();
    }
    ASSERT_TRUE(t.store().write_sealed_json(*order_path(t.store(), third.uid), kOrderLabel, moved).ok());
    page = t.call("offline_read_data", json::object());
    const json::array& all = page->at("don_tren_may").get_array();
    const std::vector<LocalOrder> listed = list_orders(t.store());
    ASSERT_EQ(all.size(), listed.size());
    ASSERT_EQ(all.size(), 3u);
    for (std::size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(all[i], json::value(order_to_json(listed[i]))) << i;

    ASSERT_TRUE(t.call("offline_clear", json::object()).ok());
    EXPECT_EQ(t.call("offline_read_data", json::object())->at("du_lieu"), nullptr);
}

// The print view's read: the one order and what its receipt shows, never
// the customers, cards or the other orders.
TEST_F(Sync, ReceiptReadCarriesOneOrderAndWhatTheReceiptShows) {
    const char* spa = R"({"loai":"day-du","ma_spa":"spa-1","hoa_don":{"kho_giay":58,"logo":"x"},)"
                      R"("chi_nhanh":[{"id":1,"ten":"Q1"}],"khach":[{"so_dien_thoai":"0901","id":7}],)"
                      R"("hinh_thuc_thanh_toan":[{"id":1,"ten":"Tiền mặt"}],"ky_thuat_vien":[{"so_dien_thoai":"09","ten":"Hà"}],)"
                      R"("chuc_danh":[{"ma":"tu-van","nhan_vien":[]}],"mat_hang":[{"id":7}],)"
                      R"("don":[{"ma":"HD-1","dong":[{"id":7}],"id":7},{"id":"7a","ma":"HD-2"},{"id":70,"ma":"HD-3"},)"
                      R"({"id":7,"ma":"HD-lap"}]})";
    save_ok(spa);
    LocalOrder mine = create();
    LocalOrder other = create();
    const json::value settings = parse(R"({"hoa_don":{"kho_giay":58,"logo":"x"},"chi_nhanh":[{"id":1,"ten":"Q1"}],)"
                                       R"("hinh_thuc_thanh_toan":[{"id":1,"ten":"Tiền mặt"}],)"
                                       R"("ky_thuat_vien":[{"so_dien_thoai":"09","ten":"Hà"}],)"
                                       R"("chuc_danh":[{"ma":"tu-van","nhan_vien":[]}]})");
    auto read = [&](std::string_view kind, std::string_view identifier) {
        return t.call("offline_read_receipt", json::object{{"kind", kind}, {"identifier", identifier}});
    };
    auto with_orders = [&](const char* server_orders) {
        json::object data = settings.get_object();
        data["don"] = parse(server_orders);
        return json::value(data);
    };

    Result<json::value> local = read("may", mine.uid);
    ASSERT_TRUE(local.ok()) << local.error();
    EXPECT_EQ(local->at("du_lieu"), with_orders("[]"));
    EXPECT_EQ(local->at("don_tren_may"), parse("[" + json_compact(order_to_json(mine)) + "]"));
    EXPECT_EQ(local->get_object().size(), 2u);

    struct Case {
        const char* identifier;
        const char* found;  // the "don" list answered
    } cases[] = {
        {"7", R"([{"ma":"HD-1","dong":[{"id":7}],"id":7}])"},  // the first of two, by its number's text
        {"7a", R"([{"id":"7a","ma":"HD-2"}])"},
        {"70", R"([{"id":70,"ma":"HD-3"}])"},
        {"8", "[]"},
        {"", "[]"},
    };
    for (const Case& c : cases) {
        Result<json::value> server = read("don", c.identifier);
        ASSERT_TRUE(server.ok()) << server.error();
        EXPECT_EQ(server->at("du_lieu"), with_orders(c.found)) << c.identifier;
        EXPECT_EQ(server->at("don_tren_may"), json::array()) << c.identifier;
    }
    // A local order's uid looked up as a server order, and the reverse; a uid
    // that is no order on the machine.
    EXPECT_EQ(read("don", mine.uid)->at("du_lieu").at("don"), json::array());
    EXPECT_EQ(read("may", "7")->at("don_tren_may"), json::array());
    std::string unknown = other.uid;
    unknown.back() = unknown.back() == '0' ? '1' : '0';
    EXPECT_EQ(read("may", unknown)->at("don_tren_may"), json::array());

    ASSERT_TRUE(t.call("offline_clear", json::object()).ok());
    Result<json::value> cleared = read("may", mine.uid);
    EXPECT_EQ(cleared->at("du_lieu"), nullptr);
    EXPECT_EQ(cleared->at("don_tren_may").get_array().size(), 1u) << "the order stays on the machine";
}

// A local order's receipt keeps what it read of the snapshot only while
// that very file is there: a new copy, one that no longer opens, a cleared one.
TEST_F(Sync, LocalReceiptsReadTheSnapshotAgainOnceItIsReplaced) {
    auto copy_with_branch = [](const char* name) {
        return std::string(R"({"loai":"day-du","hoa_don":{"kho_giay":58},"chi_nhanh":[{"id":1,"ten":")") + name +
               R"("}],"khach":[]})";
    };
    save_ok(copy_with_branch("Q1"));
    LocalOrder mine = create();
    auto branch = [&]() -> json::value {
        Result<json::value> r = t.call("offline_read_receipt", json::object{{"kind", "may"}, {"identifier", mine.uid}});
        EXPECT_TRUE(r.ok()) << (r ? "" : r.error());
        if (!r) return nullptr;
        EXPECT_EQ(r->at("don_tren_may").get_array().size(), 1u);
        const json::value& data = r->at("du_lieu");
        return data.is_null() ? json::value(nullptr) : data.at("chi_nhanh").at(0).at("ten");
    };
    const std::filesystem::path file = t.store_folder() / "du-lieu.bin";
    auto write_raw = [&](const std::string& bytes) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    };
    auto read_raw = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    EXPECT_EQ(branch(), "Q1");
    EXPECT_EQ(branch(), "Q1");
    save_ok(copy_with_branch("Q2"));
    EXPECT_EQ(branch(), "Q2");
    // The same text sealed again is another write, and still reads the same.
    save_ok(copy_with_branch("Q2"));
    EXPECT_EQ(branch(), "Q2");

    const std::string sealed = read_raw();
    struct Case {
        const char* what;
        std::string bytes;
    } damaged[] = {
        {"cut short", sealed.substr(0, sealed.size() - 1)},
        {"another tag", sealed.substr(0, sealed.size() - 1) + static_cast<char>(sealed.back() ^ 1)},
        {"no seal at all", "{}"},
        {"empty", ""},
    };
    for (const Case& c : damaged) {
        write_raw(c.bytes);
        EXPECT_EQ(branch(), nullptr) << c.what;
        write_raw(sealed);
        EXPECT_EQ(branch(), "Q2") << c.what << ", put back";
    }
    ASSERT_TRUE(t.call("offline_clear", json::object()).ok());
    EXPECT_EQ(branch(), nullptr);
    save_ok(copy_with_branch("Q3"));
    EXPECT_EQ(branch(), "Q3");
}

// A read prepared as the print window opens answers that window's read once;
// any other receipt, or a second read, is read anew.
TEST(ReceiptReads, APreparedAnswerIsTakenOnceForItsOwnReceipt) {
    ReceiptReads reads;
    auto ready = [](std::string text) {
        std::promise<Result<std::string>> p;
        p.set_value(std::move(text));
        return p.get_future().share();
    };
    EXPECT_FALSE(reads.take("may", "u1"));
    reads.prepare("may", "u1", ready("first"));
    reads.prepare("may", "u1", ready("again"));
    reads.prepare("don", "u1", ready("server"));
    EXPECT_FALSE(reads.take("may", "u2"));
    EXPECT_EQ(reads.take("may", "u1")->value(), "again");
    EXPECT_FALSE(reads.take("may", "u1"));
    EXPECT_EQ(reads.take("don", "u1")->value(), "server");

    // Windows that never read leave a few answers at most.
    for (int i = 0; i < 6; ++i) reads.prepare("don", std::to_string(i), ready(std::to_string(i)));
    EXPECT_FALSE(reads.take("don", "0"));
    EXPECT_FALSE(reads.take("don", "1"));
    EXPECT_EQ(reads.take("don", "5")->value(), "5");

    // One still being made is waited for.
    std::promise<Result<std::string>> later;
    reads.prepare("may", "u3", later.get_future().share());
    std::thread maker([&] { later.set_value(std::string("made")); });
    EXPECT_EQ(reads.take("may", "u3")->value(), "made");
    maker.join();
}

TEST_F(Sync, ReceiptReadRefusesBadCodesAndOtherPages) {
    save_ok(kFull);
    const std::pair<const char*, const char*> bad[] = {
        {"khac", "u1"}, {"", "u1"}, {"MAY", "u1"}, {"may", "u1/../x"}, {"don", "7 "}, {"don", "đ"},
    };
    for (auto [kind, identifier] : bad) {
        EXPECT_EQ(t.call("offline_read_receipt", json::object{{"kind", kind}, {"identifier", identifier}}).error(),
                  "Mã đơn không hợp lệ.")
            << kind << " " << identifier;
    }
    const json::object good{{"kind", "don"}, {"identifier", "7"}};
    t.state->access.grant_origin("https://spa1.example");
    EXPECT_EQ(t.call("offline_read_receipt", good, testing::server_caller()).error(),
              "Command offline_read_receipt not allowed by ACL");
    EXPECT_EQ(t.call("offline_read_receipt", json::object{{"kind", "don"}}).error(),
              "command offline_read_receipt missing required key identifier");
}

// A copy carrying numbers beyond the double range was once sealed as NaN or
// Infinity and never opened again.
TEST_F(Sync, NumbersBeyondTheDoubleRangeNeverSealAnUnreadableFile) {
    const std::string text = R"({"loai":"day-du","mat_hang":[{"gia":0e945},{"gia":-0e999}],"x":1})";
    // As the strict reader gives it: zeros.
    ASSERT_TRUE(t.call("offline_save_data",
                       json::object{{"data", *parse_json_strict(text)}, {"user", "thu-ngan"}}).ok());
    ASSERT_TRUE(read_snapshot(t.store()).has_value()) << "the snapshot opens";
    EXPECT_EQ(json_compact(snapshot()), R"({"loai":"day-du","mat_hang":[{"gia":0E0},{"gia":-0E0}],"x":1})");
    // As Boost's own reader gives it (NaN, infinity): written as null.
    save_ok(R"({"loai":"day-du","mat_hang":[{"gia":0e945},{"gia":1e400}]})");
    ASSERT_TRUE(read_snapshot(t.store()).has_value()) << "the snapshot opens";
    EXPECT_EQ(json_compact(snapshot()), R"({"loai":"day-du","mat_hang":[{"gia":null},{"gia":null}]})");
    EXPECT_TRUE(status().at("has_data").as_bool());

    LocalOrder order = create(parse(R"({"dong":[{"gia":1e400}],"giam":0e945})"));
    std::optional<LocalOrder> back = read_order(t.store(), *order_path(t.store(), order.uid));
    ASSERT_TRUE(back.has_value()) << "the order file opens";
    EXPECT_TRUE(back->payload.at("dong").at(0).at("gia").is_null());
}

TEST(JsonTopLevelMember, FindsOnlyTopLevelMembers) {
    const std::string text = R"( {"a" : {"so":1, "b":"x\"so\":2"}, "s\u006f" : [ "]" , {"so":3}], "so":  4 , "z":null} )";
    EXPECT_EQ(find_top_level_member(text, "so"), "[ \"]\" , {\"so\":3}]") << "the escaped key matches first";
    EXPECT_EQ(find_top_level_member(text, "z"), "null");
    EXPECT_EQ(find_top_level_member(text, "b"), std::nullopt);
    EXPECT_EQ(find_top_level_member(R"({"k":"a\\"})", "k"), R"("a\\")");
    EXPECT_EQ(find_top_level_member("[1]", "k"), std::nullopt);
    EXPECT_EQ(find_top_level_member("{}", "k"), std::nullopt);
}

}  // namespace
}  // namespace ondessa

namespace ondessa {
namespace {

TEST_F(Sync, DataOfAnyShape) {
    for (const char* shape : {"null", "5", "\"day-du\"", "[]", "{}", R"({"loai":"DAY-DU"})", R"({"loai":["day-du"]})"}) {
        EXPECT_EQ(t.call("offline_save_data", save_args(shape)).error(), "Cần lấy đủ dữ liệu trước.") << shape;
    }
    EXPECT_TRUE(std::filesystem::is_empty(t.store_folder() / "don"));
    EXPECT_FALSE(std::filesystem::exists(t.store_folder() / "du-lieu.bin"));

    save_ok(kFull);
    for (const char* shape : {"null", "5", "[1]"}) {
        t.clock.now += 1;
        save_ok(shape);
        EXPECT_EQ(snapshot(), parse(kFull)) << "a copy that is not an object changes no data: " << shape;
        EXPECT_EQ(load_state(t.store()).synced_at, t.clock.now);
    }
    // A full copy may be any object; its spa needs a non-empty text.
    save_ok(R"({"loai":"day-du","ma_spa":""})");
    EXPECT_EQ(load_state(t.store()).spa, "spa-1");
}

}  // namespace
}  // namespace ondessa
