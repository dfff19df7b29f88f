#include "core/store/offline_data.hpp"

#include <algorithm>
#include <charconv>
#include <unordered_map>
#include <unordered_set>

#include "core/base/text.hpp"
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

void remove_old_sent_orders(OfflineStore& store, std::uint64_t now) {
    bool removed = false;
    for (const LocalOrder& order : list_orders(store)) {
        if (order.state != kOrderSent || !order.sent_at) continue;
        std::uint64_t age = now > *order.sent_at ? now - *order.sent_at : 0;
        if (age > kSentOrderKeepSeconds) {
            if (auto path = order_path(store, order.uid)) removed |= store.platform().files.remove(*path).ok();
        }
    }
    if (removed) (void)flush_removals(store);
}

}  // namespace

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
    Result<OfflineState> loaded = load_state_for_change(store);
    if (!loaded) return error(loaded.error());
    OfflineState& state = *loaded;
    const bool full = incoming && text_member(*incoming, "loai") == "day-du";
    const std::string trimmed_user(trim_unicode(user));
    const bool same_user = state.user && *state.user == trimmed_user;

    // The stored copy's tree in an arena: a quarter smaller than on the
    // heap, and let go of in one piece.
    std::optional<json::value> merged = !full && same_user ? store.read_sealed_json(
                                                                 store.snapshot_path(), kSnapshotLabel,
                                                                 json::make_shared_resource<json::monotonic_resource>())
                                                           : std::nullopt;
    if (!full) {
        if (!merged) return error("Cần lấy đủ dữ liệu trước.");
        if (incoming && merged->is_object()) merge_incremental(merged->get_object(), *incoming);
    }
    const json::value& snapshot = full ? data : *merged;
    // The snapshot's text is written once, where it is sealed: a copy of
    // hundreds of megabytes is made beside its tree, never a second one.
    TextBuffer sealed;
    sealed.extend(kSealHeaderBytes);
    append_json_compact(sealed, snapshot);

    const std::uint64_t now = store.platform().clock.unix_seconds();
    state.synced_at = now;
    if (full) state.full_synced_at = now;
    state.next_mark = snapshot.is_object() ? text_member(snapshot.get_object(), "moc_lan_sau") : std::nullopt;
    state.user = trimmed_user;
    state.user_name = user_name_of(snapshot);
    if (!state.spa) state.spa = spa;
    state.offline_days = offline_days_of(snapshot);

    if (Status written = store.write_sealed_buffer(store.snapshot_path(), kSnapshotLabel, sealed); !written) {
        return written;
    }
    if (Status saved = save_state(store, state); !saved) return saved;
    remove_old_sent_orders(store, now);
    return Status::success();
}

}  // namespace ondessa
