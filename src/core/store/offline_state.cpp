#include "core/store/offline_data.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "core/base/identity.hpp"
#include "core/base/json_scan.hpp"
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
Status flush_removals(OfflineStore& store) { return store.platform().files.sync_folder(store.orders_folder()); }

constexpr std::string_view kRemoveFailed = "Không xoá được dữ liệu trên máy: ";

// A file that cannot be read may hold an order that waits: nothing that
// deletes every order may run past it.
Status refuse_unreadable_orders(const OrderSurvey& survey) {
    if (survey.unreadable == 0) return Status::success();
    return error(format_text("Chưa xoá được dữ liệu trên máy: còn {} tệp đơn không đọc được ({}), có thể là "
                             "đơn chưa gửi. Đơn vẫn giữ trên máy.",
                             {std::to_string(survey.unreadable), survey.unreadable_description}));
}

// Wiping and the spa reset: the data, every order and the counter go.
Status remove_everything(OfflineStore& store) {
    if (Status removed = remove_data_and_orders(store); !removed) return removed;
    if (Status written = save_state(store, OfflineState{}); !written) return written;
    store.set_highest_order_number(0);
    return Status::success();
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

json::object state_to_json(const OfflineState& s) {
    json::object out;
    out["synced_at"] = s.synced_at;
    out["full_synced_at"] = s.full_synced_at;
    out["next_mark"] = json_text_or_null(s.next_mark);
    out["user"] = json_text_or_null(s.user);
    out["user_name"] = json_text_or_null(s.user_name);
    out["sequence"] = s.sequence;
    out["spa"] = json_text_or_null(s.spa);
    if (s.offline_days) out["offline_days"] = *s.offline_days;
    return out;
}

namespace {

// Nothing when the value is not a record of this shape.
std::optional<OfflineState> parse_state(const json::value& value) {
    if (!value.is_object()) return std::nullopt;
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
    if (!ok) return std::nullopt;
    // Only a help for speed: anything but a number of days leaves it unknown.
    if (const json::value* days = o.if_contains("offline_days"); days && days->is_int64()) {
        const std::int64_t d = days->get_int64();
        if (d >= 1 && d <= 30) s.offline_days = static_cast<int>(d);
    }
    return s;
}

}  // namespace

OfflineState state_from_json(const json::value& value) { return parse_state(value).value_or(OfflineState{}); }

namespace {

// The record, and whether it was read whole: absent, damaged or of the
// wrong shape, it is its defaults.
struct StateRead {
    OfflineState state;
    bool whole = false;
    SealedRead::Failure failure = SealedRead::Failure::none;
    std::string description;
};

StateRead read_state(OfflineStore& store) {
    SealedRead read = store.read_sealed(store.state_path(), kStateLabel);
    StateRead out{{}, false, read.failure, std::move(read.description)};
    if (!read.text) return out;
    std::optional<json::value> value = parse_own_json(read.text->view(), kDefaultJsonDepth);
    std::optional<OfflineState> parsed = value ? parse_state(*value) : std::nullopt;
    if (!parsed) return out;
    out.state = std::move(*parsed);
    out.whole = true;
    return out;
}

}  // namespace

OfflineState load_state(OfflineStore& store) { return read_state(store).state; }

namespace {

// Under the store lock.
Status learn_highest_order_number(OfflineStore& store) {
    Result<OrderSurvey> survey = survey_orders(store);
    if (!survey) return error(survey.error());
    store.set_highest_order_number(survey->highest_number);
    return Status::success();
}

}  // namespace

void learn_order_numbers(OfflineStore& store) {
    Result<StoreLock> locked = store.lock();
    if (locked && !store.highest_order_number()) (void)learn_highest_order_number(store);
}

Result<OfflineState> load_state_for_change(OfflineStore& store) {
    StateRead read = read_state(store);
    if (read.failure == SealedRead::Failure::unreadable) {
        return error(std::string(kReadFailedPrefix) + read.description);
    }
    // Without the record's counter, the orders' own codes say where the
    // numbering is: a code is never given twice but after a wipe or a reset.
    if (!read.whole || !store.highest_order_number()) {
        if (Status learnt = learn_highest_order_number(store); !learnt) return error(learnt.error());
    }
    read.state.sequence = std::max(read.state.sequence, *store.highest_order_number());
    return read.state;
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

int offline_days_of(const json::value& snapshot) {
    const json::value* days = snapshot.is_object() ? snapshot.get_object().if_contains("so_ngay_mat_mang") : nullptr;
    // A JSON integer without sign, fraction or exponent reads as an integer;
    // 10.0 and 1e1 read as doubles.
    if (days == nullptr) return kDefaultOfflineDays;
    if (days->is_int64() && days->get_int64() >= 1 && days->get_int64() <= 30) {
        return static_cast<int>(days->get_int64());
    }
    if (days->is_uint64() && days->get_uint64() >= 1 && days->get_uint64() <= 30) {
        return static_cast<int>(days->get_uint64());
    }
    return kDefaultOfflineDays;
}

DataFacts data_facts(OfflineStore& store, const OfflineState& state) {
    if (state.offline_days) return {store.platform().files.exists(store.snapshot_path()), *state.offline_days};
    std::optional<UnsealedText> snapshot = read_snapshot_text(store);
    return {snapshot.has_value(), offline_days(view_of(snapshot))};
}

bool holds_data(OfflineStore& store) { return data_facts(store, load_state(store)).present; }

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
    Result<OfflineState> loaded = load_state_for_change(store);
    if (!loaded) return error(loaded.error());
    OfflineState& state = *loaded;
    const bool full = incoming && text_member(*incoming, "loai") == "day-du";
    const std::string trimmed_user(trim_unicode(user));
    const bool same_user = state.user && *state.user == trimmed_user;

    // The stored copy's tree in an arena: a quarter smaller than on the
    // heap, and let go of in one piece.
    std::optional<json::value> merged =
        !full && same_user ? store.read_sealed_json(store.snapshot_path(), kSnapshotLabel,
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

namespace {

struct OrderCounts {
    std::size_t waiting = 0, failed = 0;
};

json::object status_from(const OfflineState& state, DataFacts data, OrderCounts orders, ConnectionFlags flags,
                         std::uint64_t now) {
    const DataAge age = data_age(data.present, state.synced_at, data.offline_days, now);
    auto time_or_null = [](std::uint64_t t) {
        return t == 0 ? json::value(nullptr) : json::value(format_utc(t));
    };
    json::object out;
    out["has_data"] = data.present && state.synced_at != 0;
    out["synced_at"] = time_or_null(state.synced_at);
    out["full_synced_at"] = time_or_null(state.full_synced_at);
    out["next_mark"] = json_text_or_null(state.next_mark);
    out["user"] = json_text_or_null(state.user);
    out["user_name"] = json_text_or_null(state.user_name);
    out["pending_count"] = orders.waiting;
    out["failed_count"] = orders.failed;
    out["offline_days"] = data.offline_days;
    out["seconds_left"] = age.seconds_left;
    out["expired"] = !age.usable;
    out["online"] = flags.online;
    out["slow"] = flags.online && flags.slow;
    return out;
}

}  // namespace

Result<json::object> status_object(OfflineStore& store, ConnectionFlags flags) {
    OfflineState state = load_state(store);
    Result<OrderSurvey> survey = survey_orders(store, false);
    if (!survey) return error(survey.error());
    return status_from(state, data_facts(store, state), {survey->waiting, survey->failed}, flags,
                       store.platform().clock.unix_seconds());
}

Result<std::string> page_object_json(OfflineStore& store, MachineFacts& machine, ConnectionFlags flags) {
    OfflineState state = load_state(store);
    std::optional<UnsealedText> snapshot = read_snapshot_text(store);
    Result<std::vector<OrderText>> listed = read_order_texts(store);
    if (!listed) return error(listed.error());
    std::vector<OrderText>& orders = *listed;
    OrderCounts counts;
    for (const OrderText& o : orders) {
        counts.waiting += o.state == kOrderWaiting;
        counts.failed += o.state == kOrderFailed;
    }
    // Read anyway, so the status it carries is the snapshot's own.
    const DataFacts data{snapshot.has_value(), state.offline_days && snapshot ? *state.offline_days
                                                                               : offline_days(view_of(snapshot))};
    json::object status = status_from(state, data, counts, flags, store.platform().clock.unix_seconds());

    json::object device;
    device["ma"] = device_identifier(machine);
    device["ten"] = device_name(machine);
    device["phien_ban"] = kApplicationVersion;

    // The snapshot is passed through as it is stored, its one copy here. (A
    // shell whose engine reads ASCII text faster makes it so as it hands the
    // text to the page: the Linux one does, in the copies it makes anyway.)
    std::string out;
    std::size_t order_bytes = 0;
    for (const OrderText& o : orders) order_bytes += o.json.view().size() + 1;
    out.reserve((snapshot ? snapshot->view().size() : 0) + order_bytes + 1024);
    out += "{\"trang_thai\":";
    out += json_compact(status);
    out += ",\"du_lieu\":";
    out += snapshot ? snapshot->view() : "null";
    out += ",\"don_tren_may\":[";
    for (std::size_t i = 0; i < orders.size(); ++i) {
        if (i) out += ',';
        out += orders[i].json.view();
    }
    out += "],\"may\":";
    out += json_compact(device);
    out += '}';
    return out;
}

namespace {

// What a receipt reads of the snapshot besides its order: the receipt's
// settings, the branches, and the names of payment methods and staff.
constexpr std::string_view kReceiptMembers[] = {"hoa_don", "chi_nhanh", "hinh_thuc_thanh_toan", "ky_thuat_vien",
                                                "chuc_danh"};

std::size_t skip_blanks(std::string_view text, std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t')) ++at;
    return at;
}

// The page matches a server order by String(id): a text as it is, a number
// as JavaScript writes it (whole numbers only: ids are).
bool id_matches(std::string_view raw, std::string_view identifier) {
    std::optional<json::value> id = parse_own_json(raw);
    if (!id) return false;
    if (id->is_string()) return id->get_string() == identifier;
    if (id->is_int64()) return std::to_string(id->get_int64()) == identifier;
    if (id->is_uint64()) return std::to_string(id->get_uint64()) == identifier;
    if (id->is_double() && std::isfinite(id->get_double()) && id->get_double() == std::trunc(id->get_double()) &&
        std::abs(id->get_double()) < 1e15) {
        return std::to_string(static_cast<long long>(id->get_double())) == identifier;
    }
    return false;
}

// The first order of the array at `at` whose id matches, as written; only
// the ids are read, every other value is stepped over.
std::optional<std::string_view> find_order_text(std::string_view text, std::size_t at, std::string_view identifier) {
    at = skip_blanks(text, at);
    if (at >= text.size() || text[at] != '[') return std::nullopt;
    at = skip_blanks(text, at + 1);
    while (at < text.size() && text[at] != ']') {
        const std::size_t end = json_value_end(text, at);
        if (end == kJsonScanFailed) return std::nullopt;
        bool match = false;
        if (text[at] == '{') {
            walk_json_object(text, at, [&](std::string_view key, std::size_t value) {
                const std::size_t value_end = json_value_end(text, value);
                if (key != "id" || value_end == kJsonScanFailed) return value_end;
                match = id_matches(text.substr(value, value_end - value), identifier);
                return kJsonScanFailed;  // its id seen: the rest need not be walked
            });
        }
        if (match) return text.substr(at, end - at);
        at = skip_blanks(text, end);
        if (at < text.size() && text[at] == ',') at = skip_blanks(text, at + 1);
    }
    return std::nullopt;
}

}  // namespace

namespace {

// The receipt's members of the snapshot, each as `"key":value,`, and for a
// server order's receipt that order as written.
std::string receipt_members(std::string_view text, std::string_view kind, std::string_view identifier,
                            std::optional<std::string_view>& order) {
    // The snapshot's text was written by this program: its keys are as plain as these.
    std::string members;
    walk_json_object(text, 0, [&](std::string_view key, std::size_t value) {
        const std::size_t value_end = json_value_end(text, value);
        if (value_end == kJsonScanFailed) return value_end;
        if (kind == "don" && key == "don") {
            order = find_order_text(text, value, identifier);
        } else if (std::find(std::begin(kReceiptMembers), std::end(kReceiptMembers), key) !=
                   std::end(kReceiptMembers)) {
            members += json_quote(key);
            members += ':';
            members += text.substr(value, value_end - value);
            members += ',';
        }
        return value_end;
    });
    return members;
}

}  // namespace

Result<std::string> receipt_object_json(OfflineStore& store, std::string_view kind, std::string_view identifier) {
    std::string local;
    if (kind == "may") {
        // Its own file only, never the whole folder.
        std::optional<Path> path = order_path(store, identifier);
        std::optional<LocalOrder> order = path ? read_order(store, *path) : std::nullopt;
        if (order && order->uid == identifier) local = json_compact(order_to_json(std::move(*order)));
    }
    std::optional<std::string> members;
    std::optional<std::string_view> order;
    std::optional<UnsealedText> snapshot;
    if (kind == "may") {
        // A local order's receipt reads nothing of the snapshot but its
        // members, the same for every order until the snapshot is replaced.
        SealedExtract known = store.receipt_extract();
        SealedFile file = store.read_sealed_unless(store.snapshot_path(), kSnapshotLabel, known.seal);
        if (file.unchanged) {
            members = std::move(known.text);
        } else if (file.read.text) {
            members = receipt_members(file.read.text->view(), kind, identifier, order);
            store.keep_receipt_extract({std::move(file.seal), *members});
        }
    } else {
        snapshot = read_snapshot_text(store);
        if (snapshot) members = receipt_members(snapshot->view(), kind, identifier, order);
    }
    std::string out = "{\"du_lieu\":";
    if (!members) {
        out += "null";
    } else {
        out += '{';
        out += *members;
        out += "\"don\":[";
        if (order) out += *order;
        out += "]}";
    }
    out += ",\"don_tren_may\":[";
    out += local;
    out += "]}";
    return out;
}

Result<std::string> read_receipt(ApplicationState& state, std::string_view kind, std::string_view identifier) {
    Result<std::shared_ptr<OfflineStore>> store = require_store(state);
    if (!store) return error(store.error());
    return receipt_object_json(**store, kind, identifier);
}

void ReceiptReads::prepare(std::string kind, std::string identifier, std::shared_future<Result<std::string>> answer) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    std::erase_if(prepared_, [&](const Prepared& p) {
        return now - p.at > kPreparedFor || (p.kind == kind && p.identifier == identifier);
    });
    // Windows that never asked leave theirs here: a few at most are kept.
    if (prepared_.size() >= 4) prepared_.erase(prepared_.begin());
    prepared_.push_back({std::move(kind), std::move(identifier), now, std::move(answer)});
}

std::optional<Result<std::string>> ReceiptReads::take(std::string_view kind, std::string_view identifier) {
    std::shared_future<Result<std::string>> answer;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(prepared_.begin(), prepared_.end(),
                               [&](const Prepared& p) { return p.kind == kind && p.identifier == identifier; });
        if (it == prepared_.end()) return std::nullopt;
        const bool fresh = std::chrono::steady_clock::now() - it->at <= kPreparedFor;
        answer = std::move(it->answer);
        prepared_.erase(it);
        if (!fresh) return std::nullopt;
    }
    // Started before this read on the same pool, so it is under way; a read
    // that still hangs is left to itself.
    if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return std::nullopt;
    return answer.get();
}

Status clear_data(OfflineStore& store) {
    Result<StoreLock> locked = store.lock();
    if (!locked) return error(locked.error());
    (void)store.platform().files.remove(store.snapshot_path());
    // A record that cannot be read is left alone: written back from its
    // defaults, it would lose the spa, the user and the counter.
    Result<OfflineState> state = load_state_for_change(store);
    if (!state) return error(state.error());
    state->synced_at = 0;
    state->full_synced_at = 0;
    state->next_mark.reset();
    state->offline_days.reset();
    return save_state(store, *state);
}

// The removals are flushed before the caller writes the reset state, which
// numbers orders from 1 again: no old order may come back beside new ones.
// The snapshot's removal is flushed with that state, in the same folder.
Status remove_data_and_orders(OfflineStore& store) {
    FileSystem& files = store.platform().files;
    if (Status removed = files.remove(store.snapshot_path()); !removed && files.exists(store.snapshot_path())) {
        return error(std::string(kRemoveFailed) + removed.error());
    }
    Result<std::vector<std::string>> names = files.list_directory(store.orders_folder());
    if (!names) {
        if (files.exists(store.orders_folder())) return error(std::string(kRemoveFailed) + names.error());
        return Status::success();
    }
    std::optional<std::string> failed;
    for (const std::string& name : *names) {
        if (Status removed = files.remove(store.orders_folder() / name); !removed && !failed) failed = removed.error();
    }
    // Flushed even after a failure: what was removed stays removed.
    Status flushed = flush_removals(store);
    if (failed) return error(std::string(kRemoveFailed) + *failed);
    if (!flushed) return error(std::string(kRemoveFailed) + flushed.error());
    return Status::success();
}

// Both refusals count the waiting orders under the lock: counted before it,
// an order created in between would be deleted unsent.
Result<bool> wipe_store(OfflineStore& store) {
    Result<StoreLock> locked = store.lock();
    if (!locked) return error(locked.error());
    Result<OrderSurvey> survey = survey_orders(store, false);
    if (!survey) return error(survey.error());
    if (survey->waiting > 0) return false;
    if (Status unreadable = refuse_unreadable_orders(*survey); !unreadable) return error(unreadable.error());
    if (Status removed = remove_everything(store); !removed) return error(removed.error());
    return true;
}

Status reset_for_spa(OfflineStore& store, std::string_view new_spa, std::string_view reason) {
    Result<StoreLock> locked = store.lock();
    if (!locked) return error(locked.error());
    Result<OrderSurvey> survey = survey_orders(store, false);
    if (!survey) return error(survey.error());
    if (survey->waiting > 0) {
        std::string current = load_state(store).spa.value_or("");
        return error(format_text(
            "Máy còn {} đơn tạo trên máy của spa {} chưa gửi ({}). Đơn vẫn giữ trên máy: nối lại "
            "phần mềm của spa {} cho đơn gửi hết rồi mới dùng cho spa {}.",
            {std::to_string(survey->waiting), current, reason, current, new_spa}));
    }
    if (Status unreadable = refuse_unreadable_orders(*survey); !unreadable) return unreadable;
    return remove_everything(store);
}

}  // namespace ondessa
