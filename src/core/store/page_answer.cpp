#include "core/store/offline_data.hpp"

#include <algorithm>
#include <cmath>

#include "core/base/identity.hpp"
#include "core/base/json_scan.hpp"
#include "core/server/device.hpp"
#include "core/store/local_orders.hpp"

namespace ondessa {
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
    const DataFacts data{snapshot.has_value(),
                         state.offline_days && snapshot ? *state.offline_days : offline_days(view_of(snapshot))};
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

}  // namespace ondessa
