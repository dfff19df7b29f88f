#include "core/store/offline_data.hpp"

#include <algorithm>
#include <charconv>

#include "core/base/json_scan.hpp"
#include "core/store/local_orders.hpp"

namespace ondessa {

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
              text("next_mark", s.next_mark) && text("user", s.user) && text("user_name", s.user_name) &&
              number("sequence", s.sequence) && text("spa", s.spa);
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

DataAge data_age(bool snapshot_readable, std::uint64_t synced_at, int days, std::uint64_t now) {
    if (!snapshot_readable || synced_at == 0) return {};
    std::uint64_t allowed = static_cast<std::uint64_t>(days) * kSecondsPerDay;
    std::uint64_t elapsed = now > synced_at ? now - synced_at : 0;
    if (elapsed > allowed) return {};
    return {true, allowed - elapsed};
}

}  // namespace ondessa
