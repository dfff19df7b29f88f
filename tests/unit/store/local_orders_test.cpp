#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/server/device.hpp"
#include "core/store/local_orders.hpp"
#include "core/store/offline_data.hpp"
#include "support/store_fixture.hpp"

namespace ondessa {
namespace {

using testing::StoreApplication;

json::value parse(std::string_view text) { return json::parse(text); }

struct Orders : ::testing::Test {
    StoreApplication t;
    void save_full(std::string_view extra = "") {
        std::string data = std::string(R"({"loai":"day-du","nguoi_dung":{"ten":"Lan"})") + std::string(extra) + "}";
        ASSERT_TRUE(t.call("offline_save_data", json::object{{"data", parse(data)}, {"user", "thu-ngan"}}).ok());
    }
    Result<json::value> create(std::string_view order = R"({"dong":[{"ma":"DV1"}],"ghi_chu":"x"})") {
        return t.call("offline_create_order", json::object{{"order", parse(order)}});
    }
    std::string create_uid() {
        Result<json::value> r = create();
        EXPECT_TRUE(r.ok()) << (r ? "" : r.error());
        return r ? std::string(r->at("uid").get_string()) : std::string();
    }
    json::value pending() { return *t.call("offline_pending", json::object()); }
    LocalOrder read(const std::string& uid) { return *read_order(t.store(), *order_path(t.store(), uid)); }
};

TEST_F(Orders, ChecksComeInOrder) {
    const char* no_data = "Máy chưa có dữ liệu của spa. Khi có mạng, mở phần mềm và đăng nhập để máy lấy dữ liệu.";
    EXPECT_EQ(create(R"({"dong":[]})").error(), no_data);
    EXPECT_EQ(create("[]").error(), no_data);
    save_full();
    EXPECT_EQ(create(R"({"dong":[]})").error(), "Đơn chưa có dịch vụ hoặc sản phẩm nào.");
    EXPECT_EQ(create(R"({"dong":{"a":1}})").error(), "Đơn chưa có dịch vụ hoặc sản phẩm nào.");
    EXPECT_EQ(create(R"({"ghi_chu":"x"})").error(), "Đơn chưa có dịch vụ hoặc sản phẩm nào.");
    EXPECT_EQ(create("[]").error(), "Đơn không hợp lệ.");
    EXPECT_EQ(create("\"don\"").error(), "Đơn không hợp lệ.");
    t.clock.now += 7 * 86400 + 1;
    EXPECT_EQ(create("[]").error(), "Dữ liệu trên máy đã cũ hơn 7 ngày. Cần có mạng để cập nhật trước khi tạo đơn tiếp.");
    EXPECT_TRUE(std::filesystem::is_empty(t.store_folder() / "don")) << "refusals write nothing";
    EXPECT_EQ(load_state(t.store()).sequence, 0u);
}

TEST_F(Orders, TheStoreFillsInItsOwnMembers) {
    t.machine.environment["COMPUTERNAME"] = "QUAY-1";
    save_full();
    Result<json::value> r = create(R"({"dong":[1],"uid":"mine","ma_tam":"X-1","tao_luc":"hôm qua","khach":{"ten":"An"}})");
    ASSERT_TRUE(r.ok()) << r.error();
    const json::object& order = r->get_object();
    std::string uid(order.at("uid").get_string());
    EXPECT_EQ(order.at("state"), "cho-gui");
    EXPECT_EQ(order.at("created_at"), t.clock.now);
    EXPECT_EQ(order.at("sent_at"), nullptr);
    EXPECT_EQ(order.at("result"), nullptr);
    EXPECT_EQ(order.at("error"), nullptr);
    std::string prefix = device_identifier(t.machine).substr(0, 4);
    for (char& c : prefix) c = static_cast<char>(std::toupper(c));
    EXPECT_EQ(order.at("payload"),
              parse(R"({"dong":[1],"uid":")" + uid + R"(","ma_tam":")" + prefix + R"(-0001","tao_luc":"2025-12-14T08:13:20Z",)"
                    R"("khach":{"ten":"An"},"nguoi_tao":"thu-ngan","ten_nguoi_tao":"Lan","ten_may":"QUAY-1"})"))
        << "no ma_spa while the state has no spa";
    EXPECT_EQ(order_to_json(read(uid)), *r) << "what is returned is what is stored";
}

TEST_F(Orders, SpaIsAddedWhenKnown) {
    save_full(R"(,"ma_spa":"spa-7")");
    EXPECT_EQ(create()->at("payload").at("ma_spa"), "spa-7");
}

TEST(OrderCodes, Format) {
    EXPECT_EQ(local_order_code("3fa9c0de", 1), "3FA9-0001");
    EXPECT_EQ(local_order_code("3fa9c0de", 10000), "3FA9-10000");
    EXPECT_EQ(local_order_code("3fa9c0de", 12345), "3FA9-12345");
    EXPECT_EQ(local_order_code("", 12), "MAY-0012");
    EXPECT_EQ(format_uuid_v4({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}),
              "ffffffff-ffff-4fff-bfff-ffffffffffff");
    EXPECT_EQ(format_uuid_v4({}), "00000000-0000-4000-8000-000000000000");
}

TEST_F(Orders, SequenceContinuesPastFourDigits) {
    save_full();
    OfflineState s = load_state(t.store());
    s.sequence = 9999;
    ASSERT_TRUE(save_state(t.store(), s).ok());
    EXPECT_TRUE(std::string_view(create()->at("payload").at("ma_tam").get_string()).ends_with("-10000"));
}

TEST_F(Orders, PendingOldestFirstAndPageNewestFirst) {
    save_full();
    const std::uint64_t ten = t.clock.now;
    t.clock.now = ten;
    std::string a = create_uid();
    t.clock.now = ten + 300;
    std::string c = create_uid();
    t.clock.now = ten + 60;
    std::string b = create_uid();
    json::value p = pending();
    ASSERT_EQ(p.as_array().size(), 3u);
    EXPECT_EQ(p.at(0).at("uid"), json::value(a));
    EXPECT_EQ(p.at(1).at("uid"), json::value(b));
    EXPECT_EQ(p.at(2).at("uid"), json::value(c));
    EXPECT_FALSE(p.at(0).as_object().contains("state")) << "payloads only";
    json::value page = *t.call("offline_read_data", json::object());
    EXPECT_EQ(page.at("don_tren_may").at(0).at("uid"), json::value(c));
    EXPECT_EQ(page.at("don_tren_may").at(1).at("uid"), json::value(b));
    EXPECT_EQ(page.at("don_tren_may").at(2).at("uid"), json::value(a));
}

TEST_F(Orders, OutcomesAndRetry) {
    save_full();
    std::string uid = create_uid();
    std::string long_message;
    for (int i = 0; i < 600; ++i) long_message += "ệ";
    ASSERT_TRUE(t.call("offline_mark_failed", json::object{{"uid", uid}, {"message", long_message}}).ok());
    LocalOrder failed = read(uid);
    EXPECT_EQ(failed.state, "loi");
    EXPECT_EQ(*failed.error, long_message.substr(0, 500 * 3));
    EXPECT_TRUE(pending().as_array().empty());
    EXPECT_EQ(t.call("offline_status", json::object())->at("failed_count"), 1);

    t.clock.now += 5;
    ASSERT_TRUE(t.call("offline_mark_sent", json::object{{"uid", uid}, {"result", parse(R"({"ma":"HD-12"})")}}).ok());
    LocalOrder sent = read(uid);
    EXPECT_EQ(sent.state, "da-gui");
    EXPECT_EQ(sent.sent_at, t.clock.now);
    EXPECT_EQ(sent.error, std::nullopt);

    ASSERT_TRUE(t.call("offline_retry", json::object{{"uid", uid}}).ok());
    LocalOrder again = read(uid);
    EXPECT_EQ(again.state, "cho-gui");
    EXPECT_EQ(again.sent_at, sent.sent_at) << "retry keeps the old outcome";
    EXPECT_EQ(again.result, parse(R"({"ma":"HD-12"})"));
    EXPECT_EQ(pending().as_array().size(), 1u);
}

TEST_F(Orders, UidForms) {
    save_full();
    auto mark = [&](std::string uid) {
        return t.call("offline_mark_sent", json::object{{"uid", uid}, {"result", nullptr}});
    };
    EXPECT_EQ(mark(std::string(36, '-')).error(), "Không tìm thấy đơn trên máy.");
    EXPECT_EQ(mark(std::string(35, 'a')).error(), "Mã đơn không hợp lệ.");
    EXPECT_EQ(mark(std::string(37, 'a')).error(), "Mã đơn không hợp lệ.");
    EXPECT_EQ(mark("../../../../../../../../../../../x.bin").error(), "Mã đơn không hợp lệ.");
    EXPECT_EQ(mark("0123456789abcdef0123456789abcdef012g").error(), "Mã đơn không hợp lệ.");
    EXPECT_EQ(t.call("offline_retry", json::object{{"uid", "x"}}).error(), "Mã đơn không hợp lệ.");
    EXPECT_EQ(t.call("offline_mark_failed", json::object{{"uid", std::string(36, 'A')}, {"message", ""}}).error(),
              "Không tìm thấy đơn trên máy.");
}

TEST_F(Orders, ForeignFilesAreIgnored) {
    save_full();
    std::string uid = create_uid();
    Path don = t.store_folder() / "don";
    std::filesystem::copy_file(don / (uid + ".bin"), don / (uid + ".tam"));
    std::ofstream(don / "00000000-0000-4000-8000-000000000000.bin") << "ODMM1 not a sealed order";
    // A sealed snapshot dropped in as an order: right key, wrong label.
    std::filesystem::copy_file(t.store_folder() / "du-lieu.bin", don / "11111111-1111-4111-8111-111111111111.bin");
    // An order record without "created_at".
    ASSERT_TRUE(t.store().write_sealed_json(don / "22222222-2222-4222-8222-222222222222.bin", kOrderLabel,
                                            parse(R"({"uid":"2","state":"cho-gui","payload":{}})")).ok());
    EXPECT_EQ(pending().as_array().size(), 1u);
    EXPECT_EQ(list_orders(t.store()).size(), 1u);
    EXPECT_EQ(t.call("offline_status", json::object())->at("pending_count"), 1);
}

// A copied order file must not become a second order with the same uid.
TEST_F(Orders, AnOrderCountsOnlyUnderItsOwnName) {
    save_full();
    std::string uid = create_uid();
    Path don = t.store_folder() / "don";
    const std::string copy = "33333333-3333-4333-8333-333333333333";
    std::filesystem::copy_file(don / (uid + ".bin"), don / (copy + ".bin"));
    // The record renamed, its payload not.
    LocalOrder half = read(uid);
    half.uid = "44444444-4444-4444-8444-444444444444";
    ASSERT_TRUE(write_order(t.store(), don / (half.uid + ".bin"), half).ok());

    EXPECT_EQ(pending().as_array().size(), 1u);
    ASSERT_EQ(list_orders(t.store()).size(), 1u);
    EXPECT_EQ(list_orders(t.store())[0].uid, uid);
    EXPECT_EQ(t.call("offline_status", json::object())->at("pending_count"), 1);
    for (const std::string& other : {copy, half.uid}) {
        EXPECT_EQ(t.call("offline_mark_sent", json::object{{"uid", other}, {"result", nullptr}}).error(),
                  "Không tìm thấy đơn trên máy.");
    }
    EXPECT_TRUE(t.call("offline_mark_sent", json::object{{"uid", uid}, {"result", nullptr}}).ok());
}

TEST_F(Orders, AFailedWriteLeavesNoOrderAndNoReusedCode) {
    save_full();
    std::string first = create_uid();
    ASSERT_FALSE(first.empty());

    // The state cannot be written: nothing at all changes.
    t.files.fail_move_to = {t.store().state_path()};
    EXPECT_EQ(create().error(), "Không ghi được dữ liệu trên máy: Input/output error");
    for (const auto& entry : std::filesystem::directory_iterator(t.store_folder())) {
        EXPECT_NE(entry.path().extension(), ".tam") << "a failed write leaves no temporary file";
    }
    EXPECT_EQ(load_state(t.store()).sequence, 1u);
    EXPECT_EQ(list_orders(t.store()).size(), 1u);

    // The order cannot be written: no order, the number is skipped, never reused.
    t.files.fail_move_to.clear();
    std::filesystem::rename(t.store_folder() / "don", t.store_folder() / "don-that");
    std::ofstream(t.store_folder() / "don") << "not a folder";
    EXPECT_EQ(create().error(), "Không tạo được thư mục dữ liệu: " + testing::file_in_the_way_text());
    std::filesystem::remove(t.store_folder() / "don");
    std::filesystem::rename(t.store_folder() / "don-that", t.store_folder() / "don");
    EXPECT_EQ(list_orders(t.store()).size(), 1u);
    Result<json::value> next = create();
    ASSERT_TRUE(next.ok());
    EXPECT_TRUE(std::string_view(next->at("payload").at("ma_tam").get_string()).ends_with("-0003"));
}

}  // namespace
}  // namespace ondessa
