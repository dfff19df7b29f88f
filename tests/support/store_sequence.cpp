#include "store_sequence.hpp"

#include <charconv>
#include <set>

#include "core/server/settings.hpp"
#include "core/store/local_orders.hpp"
#include "core/store/offline_sync.hpp"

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

void expect_ok(StoreSession& s, const std::string& what, const Status& status) {
    if (!status) s.problems.push_back(what + ": " + status.error());
}

std::optional<std::string> uid_at(StoreSession& s, std::size_t order) {
    if (order >= s.uids.size()) {
        s.problems.push_back("no order number " + std::to_string(order));
        return std::nullopt;
    }
    return s.uids[order];
}

// The number after the hyphen of a local order code.
std::optional<std::uint64_t> code_number(std::string_view code) {
    std::size_t dash = code.rfind('-');
    if (dash == std::string_view::npos) return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(code.data() + dash + 1, code.data() + code.size(), n);
    if (ec != std::errc() || end != code.data() + code.size()) return std::nullopt;
    return n;
}

}  // namespace

namespace operations {

SessionOperation first_start() {
    return {"first start", [](StoreSession& s) {
                Result<std::shared_ptr<OfflineStore>> opened = open_store(s.platform, s.data_folder());
                if (!opened) {
                    s.problems.push_back("first start: " + opened.error());
                    return;
                }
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
    return {name, [spa, days_later, name](StoreSession& s) {
                s.fakes.clock.now += static_cast<std::uint64_t>(days_later) * 86400;
                expect_ok(s, name, save_data(*s.store, full_copy(spa), kUser));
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
                if (!created) {
                    s.problems.push_back("order created: " + created.error());
                    return;
                }
                s.uids.push_back(created->uid);
            }};
}

SessionOperation marked_sent(std::size_t order) {
    return {"order " + std::to_string(order) + " marked sent", [order](StoreSession& s) {
                if (auto uid = uid_at(s, order)) {
                    expect_ok(s, "marked sent", mark_sent(*s.store, *uid, json::object{{"ma", "HD-" + *uid}}));
                }
            }};
}

SessionOperation marked_failed(std::size_t order) {
    return {"order " + std::to_string(order) + " marked failed", [order](StoreSession& s) {
                if (auto uid = uid_at(s, order)) {
                    expect_ok(s, "marked failed", mark_failed(*s.store, *uid, "Máy chủ từ chối đơn"));
                }
            }};
}

SessionOperation retried(std::size_t order) {
    return {"order " + std::to_string(order) + " retried", [order](StoreSession& s) {
                if (auto uid = uid_at(s, order)) expect_ok(s, "retried", retry_order(*s.store, *uid));
            }};
}

SessionOperation cleared() {
    return {"data cleared", [](StoreSession& s) { clear_data(*s.store); }};
}

SessionOperation wiped() {
    return {"store wiped", [](StoreSession& s) {
                Result<bool> wiped = wipe_store(*s.store);
                if (!wiped || !*wiped) s.problems.push_back("store wiped: refused or failed");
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
        std::optional<std::uint64_t> number = code_number(text);
        if (!number || *number > state.sequence) {
            problems.push_back("order " + text + " (" + order.state + ") is past the counter " +
                               std::to_string(state.sequence) + ": the next order would repeat a code");
        }
    }
    return problems;
}

std::vector<std::string> check_next_start(const DiskImage& image, const Path& root) {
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
    return problems;
}

}  // namespace ondessa::testing
