#include "store_sequence.hpp"

#include <algorithm>
#include <charconv>
#include <set>

#include "core/server/settings.hpp"
#include "core/store/local_orders.hpp"
#include "core/store/offline_data.hpp"

namespace ondessa::testing {
namespace {

constexpr std::string_view kUser = "thu-ngan";

json::value full_copy(const std::string& spa) {
    json::object data{{"loai", "day-du"},
                      {"ma_spa", spa},
                      {"moc_lan_sau", "moc-1"},
                      {"nguoi_dung", json::object{{"ten", "Lan"}}},
                      {"so_ngay_mat_mang", 7}};
    json::array customers;
    for (int i = 0; i < 12; ++i) {
        customers.push_back(json::object{{"so_dien_thoai", "09" + std::to_string(10000000 + i)},
                                         {"ten", "Khách số " + std::to_string(i)}});
    }
    data["khach"] = std::move(customers);
    data["the_tra_truoc"] = json::array{json::object{{"id", 5}, {"con_lai", 300000}},
                                        json::object{{"id", 6}, {"con_lai", 120000}}};
    data["mat_hang"] = json::array{json::object{{"ma", "DV1"}, {"ten", "Gội đầu"}, {"gia", 80000}},
                                   json::object{{"ma", "DV2"}, {"ten", "Massage"}, {"gia", 250000}}};
    return data;
}

bool expect_ok(StoreSession& s, const std::string& what, const Status& status) {
    if (!status) {
        s.problems.push_back(what + ": " + status.error());
        s.errors.push_back(status.error());
    }
    return status.ok();
}

// Nothing also when creating it failed (with a disk that fails on purpose).
std::optional<std::string> uid_at(StoreSession& s, std::size_t order) {
    if (order >= s.uids.size()) {
        s.problems.push_back("no order number " + std::to_string(order));
        return std::nullopt;
    }
    if (s.uids[order].empty()) return std::nullopt;
    return s.uids[order];
}

// The order's new state, told when `ok`; else it may have taken it or not.
void told(StoreSession& s, const std::string& uid, std::string_view state, bool ok) {
    OrderExpectation& e = s.ledger[uid];
    if (ok) e.states.clear();
    e.states.insert(std::string(state));
}

// After an operation that deletes orders: gone for certain when it
// succeeded (`all`: every order, else the sent ones it cleans up), and
// otherwise perhaps, unless it still waited.
void orders_deleted(StoreSession& s, bool ok, bool all) {
    for (auto it = s.ledger.begin(); it != s.ledger.end();) {
        const bool waiting_only = it->second.states == std::set<std::string>{std::string(kOrderWaiting)};
        if (ok && all) {
            s.wiped_uids.insert(it->first);
            it = s.ledger.erase(it);
            continue;
        }
        if (!waiting_only && (all || it->second.states.count(std::string(kOrderSent)))) it->second.may_be_gone = true;
        ++it;
    }
}

}  // namespace

namespace operations {

SessionOperation first_start() {
    return {"first start", [](StoreSession& s) {
                Result<std::shared_ptr<OfflineStore>> opened = open_store(s.platform, s.data_folder());
                if (!expect_ok(s, "first start", opened ? Status::success() : Status(error(opened.error())))) return;
                s.store = *opened;
            }};
}

SessionOperation settings_saved() {
    return {"settings saved", [](StoreSession& s) {
                ApplicationSettings settings;
                settings.server_address = "https://spa1.example";
                settings.receipt_printer = "Máy in quầy";
                expect_ok(s, "settings saved", save_settings_file(s.platform.files, s.settings_file(), settings));
            }};
}

SessionOperation full_save(std::string spa, int days_later) {
    std::string name = "full save of " + spa;
    if (days_later) name += ", " + std::to_string(days_later) + " days later";
    return {name,
            [spa, days_later, name](StoreSession& s) {
                s.fakes.clock.now += static_cast<std::uint64_t>(days_later) * 86400;
                const bool reset = !s.spa.empty() && s.spa != spa;
                const bool ok = expect_ok(s, name, save_data(*s.store, full_copy(spa), kUser));
                orders_deleted(s, ok, reset);
                if (ok) s.spa = spa;
            }};
}

SessionOperation incremental_save() {
    return {"incremental save", [](StoreSession& s) {
                json::value changes = json::object{
                    {"moc_lan_sau", "moc-2"},
                    {"khach", json::array{json::object{{"so_dien_thoai", "0910000003"}, {"ten", "Khách đổi tên"}},
                                          json::object{{"so_dien_thoai", "0999999999"}, {"ten", "Khách mới"}}}},
                    {"the_tra_truoc", json::array{json::object{{"id", 6}, {"con_lai", 0}}}}};
                expect_ok(s, "incremental save", save_data(*s.store, changes, kUser));
            }};
}

SessionOperation order_created() {
    return {"order created", [](StoreSession& s) {
                json::value order = json::object{
                    {"dong", json::array{json::object{{"ma", "DV1"}, {"so_luong", 1}, {"gia", 80000}}}},
                    {"khach", json::object{{"ten", "An"}, {"so_dien_thoai", "0910000001"}}},
                    {"thanh_toan", json::array{json::object{{"hinh_thuc", "tien-mat"}, {"so_tien", 80000}}}}};
                Result<LocalOrder> created = create_order(*s.store, OrderDevice{"3fa9c0de", "QUAY-1"}, order);
                if (!expect_ok(s, "order created", created ? Status::success() : Status(error(created.error())))) {
                    s.uids.emplace_back();
                    return;
                }
                s.uids.push_back(created->uid);
                told(s, created->uid, kOrderWaiting, true);
            }};
}

SessionOperation marked_sent(std::size_t order) {
    return {"order " + std::to_string(order) + " marked sent", [order](StoreSession& s) {
                if (auto uid = uid_at(s, order)) {
                    told(s, *uid, kOrderSent,
                         expect_ok(s, "marked sent", mark_sent(*s.store, *uid, json::object{{"ma", "HD-" + *uid}})));
                }
            }};
}

SessionOperation marked_failed(std::size_t order) {
    return {"order " + std::to_string(order) + " marked failed", [order](StoreSession& s) {
                if (auto uid = uid_at(s, order)) {
                    told(s, *uid, kOrderFailed,
                         expect_ok(s, "marked failed", mark_failed(*s.store, *uid, "Máy chủ từ chối đơn")));
                }
            }};
}

SessionOperation retried(std::size_t order) {
    return {"order " + std::to_string(order) + " retried", [order](StoreSession& s) {
                if (auto uid = uid_at(s, order)) {
                    told(s, *uid, kOrderWaiting, expect_ok(s, "retried", retry_order(*s.store, *uid)));
                }
            }};
}

SessionOperation cleared() {
    return {"data cleared", [](StoreSession& s) { expect_ok(s, "data cleared", clear_data(*s.store)); }};
}

SessionOperation wiped() {
    return {"store wiped",
            [](StoreSession& s) {
                Result<bool> wiped = wipe_store(*s.store);
                (void)expect_ok(s, "store wiped", wiped ? Status::success() : Status(error(wiped.error())));
                if (wiped && !*wiped) s.problems.push_back("store wiped: refused");
                orders_deleted(s, wiped && *wiped, true);
            },
            true};
}

SessionOperation wipe_refused() {
    return {"store wipe refused while an order waits", [](StoreSession& s) {
                Result<bool> wiped = wipe_store(*s.store);
                (void)expect_ok(s, "store wipe refused", wiped ? Status::success() : Status(error(wiped.error())));
                const bool waited = std::any_of(s.ledger.begin(), s.ledger.end(), [](const auto& entry) {
                    return entry.second.states == std::set<std::string>{std::string(kOrderWaiting)};
                });
                if (wiped && *wiped) {
                    s.problems.push_back("store wiped");
                    if (waited) s.violations.push_back("the store was wiped while an order waited");
                    orders_deleted(s, true, true);
                }
            }};
}

}  // namespace operations

std::vector<SessionOperation> mixed_sequence() {
    using namespace operations;
    return {first_start(),
            settings_saved(),
            full_save("spa-1"),
            incremental_save(),
            order_created(),  // 0
            order_created(),  // 1
            order_created(),  // 2
            marked_sent(0),
            marked_failed(1),
            retried(1),
            marked_sent(1),
            full_save("spa-1", 8),  // cleans up 0 and 1
            order_created(),        // 3
            cleared(),
            full_save("spa-1"),
            marked_sent(2),
            wipe_refused(),  // 3 alone waits
            marked_sent(3),
            full_save("spa-2"),  // the reset: 2 and 3 go, the codes start again
            order_created(),     // 4
            order_created(),     // 5
            marked_sent(4),
            marked_failed(5),
            wiped(),
            full_save("spa-2"),
            order_created()};  // 6
}

void run_session(StoreSession& session, const std::vector<SessionOperation>& sequence,
                 const std::function<void(const std::string&)>& begin) {
    for (const SessionOperation& op : sequence) {
        if (begin) begin(op.name);
        if (!session.store && op.name != "first start" && op.name != "settings saved") {
            session.problems.push_back(op.name + ": no store");
            continue;
        }
        op.run(session);
    }
}

std::vector<std::string> order_code_problems(OfflineStore& store) {
    std::vector<std::string> problems;
    const OfflineState state = load_state(store);
    std::set<std::string> codes;
    for (const LocalOrder& order : list_orders(store)) {
        const json::value* code = order.payload.if_contains("ma_tam");
        if (code == nullptr || !code->is_string()) {
            problems.push_back("order " + order.uid + " has no code");
            continue;
        }
        std::string text(code->get_string());
        if (!codes.insert(text).second) problems.push_back("two orders share the code " + text);
        std::optional<std::uint64_t> number = local_order_number(text);
        if (!number || *number > state.sequence) {
            problems.push_back("order " + text + " (" + order.state + ") is past the counter " +
                               std::to_string(state.sequence) + ": the next order would repeat a code");
        }
    }
    return problems;
}

std::vector<std::string> next_start_problems(const DiskImage& image, const Path& root, const StoreSession* told);

std::vector<std::string> check_next_start(const DiskImage& image, const Path& root) {
    return next_start_problems(image, root, nullptr);
}

std::vector<std::string> check_next_start(const DiskImage& image, const Path& root, const StoreSession& told) {
    return next_start_problems(image, root, &told);
}

bool is_store_sentence(std::string_view text) {
    static constexpr std::string_view kSentences[] = {
        "Không ghi được dữ liệu trên máy: ",     "Không đọc được dữ liệu trên máy: ",
        "Không xoá được dữ liệu trên máy: ",     "Không đọc được danh sách đơn trên máy: ",
        "Không tạo được thư mục dữ liệu: ",      "Chưa xoá được dữ liệu trên máy: ",
        "Cần lấy đủ dữ liệu trước.",             "Máy chưa có dữ liệu của spa.",
        "Không mở được kho dữ liệu trên máy.",   "Không tìm thấy đơn trên máy.",
        "Máy còn ",                              "Dữ liệu trên máy đã cũ hơn ",
        "Không tạo được thư mục cài đặt: ",      "Không lưu được cài đặt: ",
    };
    return std::any_of(std::begin(kSentences), std::end(kSentences),
                       [&](std::string_view s) { return text.starts_with(s); });
}

std::vector<std::string> next_start_problems(const DiskImage& image, const Path& root, const StoreSession* told) {
    std::vector<std::string> problems;
    FakeFiles files;
    files.files = image.files;
    files.folders = image.folders;
    SequencePlatform p(files);
    StoreSession session(p, root);

    (void)load_settings(files, session.settings_file());
    Result<std::shared_ptr<OfflineStore>> opened = open_store(p.platform, session.data_folder());
    if (!opened) return {"the store does not open: " + opened.error()};
    OfflineStore& store = **opened;
    if (auto names = files.list_directory(store.directory())) {
        for (const std::string& name : *names) {
            if (name.starts_with("khong-mo-duoc-")) problems.push_back("the key did not open: store moved aside");
        }
    }

    for (std::string& problem : order_code_problems(store)) problems.push_back(std::move(problem));
    (void)status_object(store, ConnectionFlags{});
    if (told == nullptr) return problems;

    std::set<std::string> found;
    for (const LocalOrder& order : list_orders(store)) {
        found.insert(order.uid);
        auto expected = told->ledger.find(order.uid);
        if (expected == told->ledger.end()) {
            problems.push_back(told->wiped_uids.count(order.uid)
                                   ? "order " + order.uid + " came back after a wipe or reset"
                                   : "order " + order.uid + " is there though its creation was reported failed");
        } else if (!expected->second.states.count(order.state)) {
            problems.push_back("order " + order.uid + " is " + order.state + ", which it was never told to be");
        }
    }
    for (const auto& [uid, expected] : told->ledger) {
        if (!found.count(uid) && !expected.may_be_gone) problems.push_back("order " + uid + " is lost");
    }
    return problems;
}

}  // namespace ondessa::testing
