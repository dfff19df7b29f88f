#include "core/store/offline_sync.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "core/base/identity.hpp"
#include "core/base/text.hpp"
#include "core/server/device.hpp"
#include "core/store/local_orders.hpp"

namespace ondessa {
namespace {

constexpr std::uint64_t kSentOrderKeepSeconds = 7 * kSecondsPerDay;

struct Collection {
    std::string_view name;
    std::string_view key_member;
    bool removable;  // "con_lai" <= 0 removes the item
};

constexpr Collection kCollections[] = {
    {"khach", "so_dien_thoai", false},
    {"the_tra_truoc", "id", true},
    {"lieu_trinh", "id", true},
    {"don", "id", false},
};

bool is_exhausted(const json::value& item) {
    const json::value* left = item.is_object() ? item.get_object().if_contains("con_lai") : nullptr;
    if (left == nullptr) return false;
    switch (left->kind()) {
    case json::kind::int64: return left->get_int64() <= 0;
    case json::kind::uint64: return left->get_uint64() == 0;
    case json::kind::double_: return left->get_double() <= 0;
    default: return false;
    }
}

void merge_collection(json::object& snapshot, const Collection& c, const json::array& incoming) {
    json::value& slot = snapshot[c.name];
    if (!slot.is_array()) slot = json::array();
    json::array& items = slot.get_array();

    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (auto key = item_key(items[i], c.key_member)) index[*key] = i;  // later position wins
    }
    std::unordered_set<std::string> removed;
    for (const json::value& item : incoming) {
        std::optional<std::string> key = item_key(item, c.key_member);
        if (!key) continue;
        if (c.removable && is_exhausted(item)) {
            removed.insert(*key);
            continue;
        }
        if (auto found = index.find(*key); found != index.end()) {
            items[found->second] = item;
        } else {
            index[*key] = items.size();
            items.push_back(item);
        }
    }
    if (removed.empty()) return;
    json::array kept;
    kept.reserve(items.size());
    for (json::value& item : items) {
        std::optional<std::string> key = item_key(item, c.key_member);
        if (!key || !removed.count(*key)) kept.push_back(std::move(item));
    }
    items = std::move(kept);
}

// Members of the snapshot that the state copies, read from the text.
std::optional<std::string> text_member(const json::object& object, std::string_view key) {
    const json::value* v = object.if_contains(key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return std::string(v->get_string());
}

std::optional<std::string> user_name_of(const json::value& snapshot) {
    // JSON Pointer /nguoi_dung/ten
    if (!snapshot.is_object()) return std::nullopt;
    const json::value* user = snapshot.get_object().if_contains("nguoi_dung");
    if (user == nullptr || !user->is_object()) return std::nullopt;
    return text_member(user->get_object(), "ten");
}

// A removal the disk has not been told to keep may be undone by a power cut:
// the order's file comes back, and after a reset its code is given again.
void flush_removals(OfflineStore& store) { (void)store.platform().files.sync_folder(store.orders_folder()); }

void remove_old_sent_orders(OfflineStore& store, std::uint64_t now) {
    bool removed = false;
    for (const LocalOrder& order : list_orders(store)) {
        if (order.state != kOrderSent || !order.sent_at) continue;
        std::uint64_t age = now > *order.sent_at ? now - *order.sent_at : 0;
        if (age > kSentOrderKeepSeconds) {
            if (auto path = order_path(store, order.uid)) removed |= store.platform().files.remove(*path).ok();
        }
    }
    if (removed) flush_removals(store);
}

Status write_default_state(OfflineStore& store) { return save_state(store, OfflineState{}); }

}  // namespace

json::object state_to_json(const OfflineState& s) {
    json::object out;
    out["synced_at"] = s.synced_at;
    out["full_synced_at"] = s.full_synced_at;
    out["next_mark"] = json_text_or_null(s.next_mark);
    out["user"] = json_text_or_null(s.user);
    out["user_name"] = json_text_or_null(s.user_name);
    out["sequence"] = s.sequence;
    out["spa"] = json_text_or_null(s.spa);
    return out;
}

OfflineState state_from_json(const json::value& value) {
    if (!value.is_object()) return {};
    const json::object& o = value.get_object();
    OfflineState s;
    auto number = [&](std::string_view key, std::uint64_t& out) {
        const json::value* v = o.if_contains(key);
        if (v == nullptr) return true;
        if (v->is_uint64()) return out = v->get_uint64(), true;
        if (v->is_int64() && v->get_int64() >= 0) return out = static_cast<std::uint64_t>(v->get_int64()), true;
        return false;
    };
    auto text = [&](std::string_view key, std::optional<std::string>& out) {
        const json::value* v = o.if_contains(key);
        if (v == nullptr || v->is_null()) return true;
        if (!v->is_string()) return false;
        out = std::string(v->get_string());
        return true;
    };
    bool ok = number("synced_at", s.synced_at) && number("full_synced_at", s.full_synced_at) &&
              text("next_mark", s.next_mark) && text("user", s.user) &&
              text("user_name", s.user_name) && number("sequence", s.sequence) && text("spa", s.spa);
    return ok ? s : OfflineState{};
}

OfflineState load_state(OfflineStore& store) {
    std::optional<json::value> value = store.read_sealed_json(store.state_path(), kStateLabel);
    return value ? state_from_json(*value) : OfflineState{};
}

Status save_state(OfflineStore& store, const OfflineState& state) {
    return store.write_sealed_json(store.state_path(), kStateLabel, state_to_json(state));
}

std::optional<UnsealedText> read_snapshot_text(OfflineStore& store) {
    return store.read_sealed_text(store.snapshot_path(), kSnapshotLabel);
}

std::optional<json::value> read_snapshot(OfflineStore& store) {
    return store.read_sealed_json(store.snapshot_path(), kSnapshotLabel);
}

int offline_days_from_member(std::optional<std::string_view> raw) {
    if (!raw || raw->empty() || raw->size() > 2) return kDefaultOfflineDays;
    int days = 0;
    auto [end, ec] = std::from_chars(raw->data(), raw->data() + raw->size(), days);
    if (ec != std::errc() || end != raw->data() + raw->size() || raw->front() == '-') {
        return kDefaultOfflineDays;
    }
    return days >= 1 && days <= 30 ? days : kDefaultOfflineDays;
}

int offline_days(std::optional<std::string_view> snapshot_text) {
    if (!snapshot_text) return kDefaultOfflineDays;
    return offline_days_from_member(find_top_level_member(*snapshot_text, "so_ngay_mat_mang"));
}

std::string format_utc(std::uint64_t seconds) {
    // Days to civil date on the proleptic Gregorian calendar.
    std::uint64_t days = seconds / kSecondsPerDay;
    std::uint64_t rest = seconds % kSecondsPerDay;
    std::uint64_t z = days + 719468;
    std::uint64_t era = z / 146097;
    std::uint64_t doe = z - era * 146097;
    std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::uint64_t y = yoe + era * 400;
    std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::uint64_t mp = (5 * doy + 2) / 153;
    std::uint64_t d = doy - (153 * mp + 2) / 5 + 1;
    std::uint64_t m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04llu-%02llu-%02lluT%02llu:%02llu:%02lluZ",
                  static_cast<unsigned long long>(y), static_cast<unsigned long long>(m),
                  static_cast<unsigned long long>(d), static_cast<unsigned long long>(rest / 3600),
                  static_cast<unsigned long long>(rest % 3600 / 60),
                  static_cast<unsigned long long>(rest % 60));
    return buffer;
}

std::optional<std::string> item_key(const json::value& item, std::string_view key_member) {
    if (!item.is_object()) return std::nullopt;
    const json::value* key = item.get_object().if_contains(key_member);
    if (key == nullptr) return std::nullopt;
    if (key->is_string()) return std::string(key->get_string());
    if (key->is_int64()) return std::to_string(key->get_int64());
    if (key->is_uint64()) return std::to_string(key->get_uint64());
    if (key->is_double()) {
        // The number as JSON writes it: shortest form, a fraction kept visible.
        char buffer[64];
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, key->get_double());
        std::string text(buffer, ec == std::errc() ? end : buffer);
        if (text.find_first_of(".eEni") == std::string::npos) text += ".0";
        return text;
    }
    return std::nullopt;
}

void merge_incremental(json::object& snapshot, const json::object& incoming) {
    for (const auto& member : incoming) {
        std::string_view name = member.key();
        if (name == "loai") continue;
        auto collection = std::find_if(std::begin(kCollections), std::end(kCollections),
                                       [&](const Collection& c) { return c.name == name; });
        if (collection == std::end(kCollections)) {
            snapshot[name] = member.value();
        } else if (member.value().is_array()) {
            merge_collection(snapshot, *collection, member.value().get_array());
        }
    }
}

DataAge data_age(bool snapshot_readable, std::uint64_t synced_at, int days, std::uint64_t now) {
    if (!snapshot_readable || synced_at == 0) return {};
    std::uint64_t allowed = static_cast<std::uint64_t>(days) * kSecondsPerDay;
    std::uint64_t elapsed = now > synced_at ? now - synced_at : 0;
    if (elapsed > allowed) return {};
    return {true, allowed - elapsed};
}

Status save_data(OfflineStore& store, const json::value& data, std::string_view user) {
    const json::object* incoming = data.if_object();
    std::optional<std::string> spa;
    if (incoming) {
        if (auto s = text_member(*incoming, "ma_spa"); s && !s->empty()) spa = s;
    }
    if (spa) {
        OfflineState current = load_state(store);
        if (current.spa && *current.spa != *spa) {
            if (Status reset = reset_for_spa(store, *spa, "máy đang chuyển sang spa khác"); !reset) {
                return reset;
            }
        }
    }

    Result<StoreLock> locked = store.lock();
    if (!locked) return error(locked.error());
    OfflineState state = load_state(store);
    const bool full = incoming && text_member(*incoming, "loai") == "day-du";
    const std::string trimmed_user(trim_unicode(user));
    const bool same_user = state.user && *state.user == trimmed_user;

    std::string snapshot_text;
    std::optional<json::value> merged_source;
    if (full) {
        snapshot_text = json_compact(data);
    } else {
        std::optional<json::value> existing = same_user ? read_snapshot(store) : std::nullopt;
        if (!existing) return error("Cần lấy đủ dữ liệu trước.");
        if (incoming && existing->is_object()) merge_incremental(existing->get_object(), *incoming);
        snapshot_text = json_compact(*existing);
        merged_source = std::move(existing);
    }
    const json::value& snapshot = full ? data : *merged_source;

    const std::uint64_t now = store.platform().clock.unix_seconds();
    state.synced_at = now;
    if (full) state.full_synced_at = now;
    state.next_mark = snapshot.is_object() ? text_member(snapshot.get_object(), "moc_lan_sau") : std::nullopt;
    state.user = trimmed_user;
    state.user_name = user_name_of(snapshot);
    if (!state.spa) state.spa = spa;

    if (Status written = store.write_sealed_text(store.snapshot_path(), kSnapshotLabel, snapshot_text);
        !written) {
        return written;
    }
    if (Status saved = save_state(store, state); !saved) return saved;
    remove_old_sent_orders(store, now);
    return Status::success();
}

namespace {

json::object status_from(const OfflineState& state, std::optional<std::string_view> snapshot_text,
                         const std::vector<LocalOrder>& orders, ConnectionFlags flags,
                         std::uint64_t now) {
    const int days = offline_days(snapshot_text);
    const DataAge age = data_age(snapshot_text.has_value(), state.synced_at, days, now);
    std::size_t pending = 0, failed = 0;
    for (const LocalOrder& o : orders) {
        pending += o.state == kOrderWaiting;
        failed += o.state == kOrderFailed;
    }
    auto time_or_null = [](std::uint64_t t) {
        return t == 0 ? json::value(nullptr) : json::value(format_utc(t));
    };
    json::object out;
    out["has_data"] = snapshot_text.has_value() && state.synced_at != 0;
    out["synced_at"] = time_or_null(state.synced_at);
    out["full_synced_at"] = time_or_null(state.full_synced_at);
    out["next_mark"] = json_text_or_null(state.next_mark);
    out["user"] = json_text_or_null(state.user);
    out["user_name"] = json_text_or_null(state.user_name);
    out["pending_count"] = pending;
    out["failed_count"] = failed;
    out["offline_days"] = days;
    out["seconds_left"] = age.seconds_left;
    out["expired"] = !age.usable;
    out["online"] = flags.online;
    out["slow"] = flags.online && flags.slow;
    return out;
}

}  // namespace

json::object status_object(OfflineStore& store, ConnectionFlags flags) {
    OfflineState state = load_state(store);
    std::optional<UnsealedText> snapshot = read_snapshot_text(store);
    std::vector<LocalOrder> orders = list_orders(store);
    return status_from(state, view_of(snapshot), orders, flags, store.platform().clock.unix_seconds());
}

std::string page_object_json(OfflineStore& store, MachineFacts& machine, ConnectionFlags flags) {
    OfflineState state = load_state(store);
    std::optional<UnsealedText> snapshot = read_snapshot_text(store);
    std::vector<LocalOrder> orders = list_orders(store);
    json::object status = status_from(state, view_of(snapshot), orders, flags, store.platform().clock.unix_seconds());

    json::object device;
    device["ma"] = device_identifier(machine);
    device["ten"] = device_name(machine);
    device["phien_ban"] = kApplicationVersion;

    // The snapshot is passed through as it is stored, its one copy here. (A
    // shell whose engine reads ASCII text faster makes it so as it hands the
    // text to the page: the Linux one does, in the copies it makes anyway.)
    std::string out;
    out.reserve((snapshot ? snapshot->view().size() : 0) + orders.size() * 1024 + 1024);
    out += "{\"trang_thai\":";
    out += json_compact(status);
    out += ",\"du_lieu\":";
    out += snapshot ? snapshot->view() : "null";
    out += ",\"don_tren_may\":[";
    for (std::size_t i = 0; i < orders.size(); ++i) {
        if (i) out += ',';
        out += json_compact(order_to_json(std::move(orders[i])));
    }
    out += "],\"may\":";
    out += json_compact(device);
    out += '}';
    return out;
}

void clear_data(OfflineStore& store) {
    Result<StoreLock> locked = store.lock();
    if (!locked) return;  // nothing can be written either
    (void)store.platform().files.remove(store.snapshot_path());
    OfflineState state = load_state(store);
    state.synced_at = 0;
    state.full_synced_at = 0;
    state.next_mark.reset();
    (void)save_state(store, state);
}

// The removals are flushed before the caller writes the reset state, which
// numbers orders from 1 again: no old order may come back beside new ones.
// The snapshot's removal is flushed with that state, in the same folder.
void remove_data_and_orders(OfflineStore& store) {
    FileSystem& files = store.platform().files;
    (void)files.remove(store.snapshot_path());
    if (Result<std::vector<std::string>> names = files.list_directory(store.orders_folder())) {
        for (const std::string& name : *names) (void)files.remove(store.orders_folder() / name);
    }
    flush_removals(store);
}

// Both refusals count the waiting orders under the lock: counted before it,
// an order created in between would be deleted unsent.
Result<bool> wipe_store(OfflineStore& store) {
    Result<StoreLock> locked = store.lock();
    if (!locked) return error(locked.error());
    if (pending_count(store) > 0) return false;
    remove_data_and_orders(store);
    if (Status written = write_default_state(store); !written) return error(written.error());
    return true;
}

Status reset_for_spa(OfflineStore& store, std::string_view new_spa, std::string_view reason) {
    Result<StoreLock> locked = store.lock();
    if (!locked) return error(locked.error());
    std::size_t waiting = pending_count(store);
    if (waiting > 0) {
        std::string current = load_state(store).spa.value_or("");
        return error(format_text(
            "Máy còn {} đơn tạo trên máy của spa {} chưa gửi ({}). Đơn vẫn giữ trên máy: nối lại "
            "phần mềm của spa {} cho đơn gửi hết rồi mới dùng cho spa {}.",
            {std::to_string(waiting), current, reason, current, new_spa}));
    }
    remove_data_and_orders(store);
    return write_default_state(store);
}

}  // namespace ondessa
