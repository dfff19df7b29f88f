#include "core/store/local_orders.hpp"

#include <algorithm>
#include <array>

#include "core/base/text.hpp"
#include "core/store/offline_sync.hpp"

namespace ondessa {
namespace {

std::optional<std::uint64_t> as_unsigned(const json::value& v) {
    if (v.is_uint64()) return v.get_uint64();
    if (v.is_int64() && v.get_int64() >= 0) return static_cast<std::uint64_t>(v.get_int64());
    return std::nullopt;
}

// Takes the lock, finds the order, changes it and writes it back.
template <class Change>
Status update_order(OfflineStore& store, std::string_view uid, Change change) {
    Result<StoreLock> locked = store.lock();
    if (!locked) return error(locked.error());
    std::optional<Path> path = order_path(store, uid);
    if (!path) return error("Mã đơn không hợp lệ.");
    std::optional<LocalOrder> order = read_order(store, *path);
    if (!order) return error("Không tìm thấy đơn trên máy.");
    change(*order);
    return write_order(store, *path, *order);
}

std::string first_characters(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == count) {
            return std::string(text.substr(0, i));
        }
    }
    return std::string(text);
}

}  // namespace

json::object order_to_json(LocalOrder o) {
    // In the payload's memory, so that it and the result move in uncopied.
    json::object out(o.payload.storage());
    out["uid"] = o.uid;
    out["state"] = o.state;
    out["payload"] = std::move(o.payload);
    out["created_at"] = o.created_at;
    out["sent_at"] = o.sent_at ? json::value(*o.sent_at) : json::value(nullptr);
    out["result"] = std::move(o.result);
    out["error"] = json_text_or_null(o.error);
    return out;
}

std::optional<LocalOrder> order_from_json(json::value value) {
    json::object* o = value.if_object();
    if (o == nullptr) return std::nullopt;
    json::value* uid = o->if_contains("uid");
    json::value* state = o->if_contains("state");
    json::value* payload = o->if_contains("payload");
    json::value* created = o->if_contains("created_at");
    if (!uid || !uid->is_string() || !state || !state->is_string() || !payload ||
        !payload->is_object() || !created || !as_unsigned(*created)) {
        return std::nullopt;
    }
    json::value* result = o->if_contains("result");
    // Constructed from the parsed parts, so they keep the memory they were
    // parsed into (assigned, they would be copied into the default memory).
    LocalOrder order{
        .uid = std::string(uid->get_string()),
        .state = std::string(state->get_string()),
        .payload = std::move(payload->get_object()),
        .created_at = *as_unsigned(*created),
        .sent_at = std::nullopt,
        .result = result ? std::move(*result) : json::value(),
        .error = std::nullopt,
    };
    if (const json::value* sent = o->if_contains("sent_at"); sent && !sent->is_null()) {
        order.sent_at = as_unsigned(*sent);
        if (!order.sent_at) return std::nullopt;
    }
    if (const json::value* err = o->if_contains("error"); err && !err->is_null()) {
        if (!err->is_string()) return std::nullopt;
        order.error = std::string(err->get_string());
    }
    return order;
}

bool is_well_formed_uid(std::string_view uid) {
    return uid.size() == 36 && std::all_of(uid.begin(), uid.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                      c == '-';
           });
}

std::optional<Path> order_path(OfflineStore& store, std::string_view uid) {
    if (!is_well_formed_uid(uid)) return std::nullopt;
    return store.orders_folder() / (std::string(uid) + ".bin");
}

std::optional<LocalOrder> read_order(OfflineStore& store, const Path& path, json::storage_ptr storage) {
    std::optional<json::value> value = store.read_sealed_json(path, kOrderLabel, std::move(storage));
    if (!value) return std::nullopt;
    std::optional<LocalOrder> order = order_from_json(std::move(*value));
    // A copy under another name would be a second order with the same uid,
    // handed out and charged twice: only the file its uid names counts.
    const std::string named = path.stem().string();
    if (!order || order->uid != named) return std::nullopt;
    const json::value* payload_uid = order->payload.if_contains("uid");
    if (!payload_uid || !payload_uid->is_string() || payload_uid->get_string() != named) return std::nullopt;
    return order;
}

Status write_order(OfflineStore& store, const Path& path, const LocalOrder& order) {
    return store.write_sealed_json(path, kOrderLabel, order_to_json(order));
}

std::vector<LocalOrder> list_orders(OfflineStore& store) {
    std::vector<LocalOrder> orders;
    Result<std::vector<std::string>> names = store.platform().files.list_directory(store.orders_folder());
    if (!names) return orders;
    // The orders of one list are read into one block of memory, given back
    // when the last of them goes: a thousand small documents otherwise cost
    // more in allocating and freeing than in parsing.
    json::storage_ptr storage = json::make_shared_resource<json::monotonic_resource>();
    for (const std::string& name : *names) {
        if (Path(name).extension() != ".bin") continue;
        if (auto order = read_order(store, store.orders_folder() / name, storage)) orders.push_back(std::move(*order));
    }
    std::stable_sort(orders.begin(), orders.end(),
                     [](const LocalOrder& a, const LocalOrder& b) { return a.created_at > b.created_at; });
    return orders;
}

std::size_t pending_count(OfflineStore& store) {
    std::vector<LocalOrder> orders = list_orders(store);
    return static_cast<std::size_t>(std::count_if(
        orders.begin(), orders.end(), [](const LocalOrder& o) { return o.state == kOrderWaiting; }));
}

std::string local_order_code(std::string_view device_identifier, std::uint64_t sequence) {
    std::string prefix = "MAY";
    if (!device_identifier.empty()) {
        prefix.clear();
        for (char c : first_characters(device_identifier, 4)) {
            prefix.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
        }
    }
    std::string number = std::to_string(sequence);
    if (number.size() < 4) number.insert(0, 4 - number.size(), '0');
    return prefix + "-" + number;
}

std::string format_uuid_v4(std::array<unsigned char, 16> b) {
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    std::string out = hex_lower(b);
    for (std::size_t at : {20, 16, 12, 8}) out.insert(at, 1, '-');
    return out;
}

Result<LocalOrder> create_order(OfflineStore& store, const OrderDevice& device, const json::value& order) {
    Result<StoreLock> locked = store.lock();
    if (!locked) return error(locked.error());
    OfflineState state = load_state(store);
    std::optional<UnsealedText> snapshot = read_snapshot_text(store);
    const int days = offline_days(view_of(snapshot));
    const std::uint64_t now = store.platform().clock.unix_seconds();

    if (!snapshot || state.synced_at == 0) {
        return error("Máy chưa có dữ liệu của spa. Khi có mạng, mở phần mềm và đăng nhập để máy lấy dữ liệu.");
    }
    if (!data_age(true, state.synced_at, days, now).usable) {
        return error("Dữ liệu trên máy đã cũ hơn " + std::to_string(days) +
                     " ngày. Cần có mạng để cập nhật trước khi tạo đơn tiếp.");
    }
    if (!order.is_object()) return error("Đơn không hợp lệ.");
    const json::value* lines = order.get_object().if_contains("dong");
    if (!lines || !lines->is_array() || lines->get_array().empty()) {
        return error("Đơn chưa có dịch vụ hoặc sản phẩm nào.");
    }

    std::array<unsigned char, 16> random{};
    if (Status filled = store.platform().random.fill(random); !filled) {
        return error("Không tạo được số ngẫu nhiên: " + filled.error());
    }
    state.sequence += 1;

    LocalOrder created;
    created.uid = format_uuid_v4(random);
    created.state = kOrderWaiting;
    created.created_at = now;
    created.payload = order.get_object();
    json::object& p = created.payload;
    p["uid"] = created.uid;
    p["ma_tam"] = local_order_code(device.identifier, state.sequence);
    p["tao_luc"] = format_utc(now);
    p["nguoi_tao"] = json_text_or_null(state.user);
    p["ten_nguoi_tao"] = json_text_or_null(state.user_name);
    p["ten_may"] = device.name;
    if (state.spa) p["ma_spa"] = *state.spa;

    // The counter is saved before the order: if the order then cannot be
    // written, a number is skipped; the other way round, a failed state
    // write would leave an order waiting that the page was told had failed,
    // and the next order would reuse its code.
    if (Status saved = save_state(store, state); !saved) return error(saved.error());
    if (Status written = write_order(store, *order_path(store, created.uid), created); !written) {
        return error(written.error());
    }
    return created;
}

json::array pending_payloads(OfflineStore& store) {
    std::vector<LocalOrder> orders = list_orders(store);
    std::stable_sort(orders.begin(), orders.end(),
                     [](const LocalOrder& a, const LocalOrder& b) { return a.created_at < b.created_at; });
    // In the orders' memory, so that their payloads move in uncopied.
    json::array out(orders.empty() ? json::storage_ptr() : orders.front().payload.storage());
    for (LocalOrder& o : orders) {
        if (o.state == kOrderWaiting) out.push_back(std::move(o.payload));
    }
    return out;
}

Status mark_sent(OfflineStore& store, std::string_view uid, const json::value& result) {
    const std::uint64_t now = store.platform().clock.unix_seconds();
    return update_order(store, uid, [&](LocalOrder& o) {
        o.state = kOrderSent;
        o.sent_at = now;
        o.result = result;
        o.error.reset();
    });
}

Status mark_failed(OfflineStore& store, std::string_view uid, std::string_view message) {
    std::string shortened = first_characters(message, kOrderErrorMaxCharacters);
    return update_order(store, uid, [&](LocalOrder& o) {
        o.state = kOrderFailed;
        o.error = shortened;
    });
}

Status retry_order(OfflineStore& store, std::string_view uid) {
    return update_order(store, uid, [](LocalOrder& o) {
        o.state = kOrderWaiting;
        o.error.reset();
    });
}

}  // namespace ondessa
