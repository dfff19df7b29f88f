#include "core/store/local_orders.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "core/base/json_scan.hpp"
#include "core/base/text.hpp"
#include "core/store/offline_data.hpp"

namespace ondessa {
namespace {

std::optional<std::uint64_t> as_unsigned(const json::value& v) {
    if (v.is_uint64()) return v.get_uint64();
    if (v.is_int64() && v.get_int64() >= 0) return static_cast<std::uint64_t>(v.get_int64());
    return std::nullopt;
}

std::optional<LocalOrder> order_from_sealed(SealedRead read, const Path& path, json::storage_ptr storage);

// Takes the lock, finds the order, changes it and writes it back.
template <class Change>
Status update_order(OfflineStore& store, std::string_view uid, Change change) {
    Result<StoreLock> locked = store.lock();
    if (!locked) return error(locked.error());
    std::optional<Path> path = order_path(store, uid);
    if (!path) return error("Mã đơn không hợp lệ.");
    SealedRead read = store.read_sealed(*path, kOrderLabel);
    if (read.unreadable()) return error(std::string(kReadFailedPrefix) + read.description);
    std::optional<LocalOrder> order = order_from_sealed(std::move(read), *path, {});
    if (!order) return error("Không tìm thấy đơn trên máy.");
    change(*order);
    return write_order(store, *path, *order);
}

struct OrderFacts {
    std::string_view state;
    std::optional<std::uint64_t> number;  // of its local code, when found where written
};

// The state of an order file written by this program, which puts the uid
// and the state first, and whose payload names the same uid, followed by
// the local code where the store adds both; nothing for any other text.
std::optional<OrderFacts> facts_where_written(std::string_view text, std::string_view uid) {
    constexpr std::string_view kOpen = "{\"uid\":\"", kThen = "\",\"state\":\"";
    if (!text.starts_with(kOpen) || text.substr(kOpen.size(), uid.size()) != uid ||
        text.substr(kOpen.size() + uid.size(), kThen.size()) != kThen) {
        return std::nullopt;
    }
    const std::size_t from = kOpen.size() + uid.size() + kThen.size();
    const std::size_t end = text.find('"', from);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view state = text.substr(from, end - from);
    if (state.find('\\') != std::string_view::npos) return std::nullopt;
    // The payload's own uid, after the state: a record renamed without its
    // payload is not this order. Searched from the end, where the store adds
    // it after the page's own members; found anywhere else, the text is read
    // whole instead.
    constexpr std::string_view kKey = "\"uid\":\"";
    const std::size_t found = text.rfind(uid);
    if (found == std::string_view::npos || found <= end + kKey.size() ||
        text.substr(found - kKey.size(), kKey.size()) != kKey || text.substr(found + uid.size(), 1) != "\"") {
        return std::nullopt;
    }
    OrderFacts facts{state, std::nullopt};
    constexpr std::string_view kCode = ",\"ma_tam\":\"";
    const std::size_t code = found + uid.size() + 1;
    if (text.substr(code, kCode.size()) == kCode) {
        const std::size_t code_end = text.find('"', code + kCode.size());
        if (code_end != std::string_view::npos) {
            facts.number = local_order_number(text.substr(code + kCode.size(), code_end - code - kCode.size()));
        }
    }
    return facts;
}

// The names in "don"; none when the folder is not there at all.
Result<std::vector<std::string>> order_file_names(OfflineStore& store) {
    FileSystem& files = store.platform().files;
    Result<std::vector<std::string>> names = files.list_directory(store.orders_folder());
    if (names) return names;
    if (!files.exists(store.orders_folder())) return std::vector<std::string>();
    return error("Không đọc được danh sách đơn trên máy: " + names.error());
}

// The uid an order file's name gives ("<uid>.bin"), or nothing for any other name.
std::optional<std::string_view> uid_of_file_name(std::string_view name) {
    constexpr std::string_view kExtension = ".bin";
    if (name.size() <= kExtension.size() || !name.ends_with(kExtension)) return std::nullopt;
    return name.substr(0, name.size() - kExtension.size());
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

namespace {

std::optional<LocalOrder> order_from_sealed(SealedRead read, const Path& path, json::storage_ptr storage) {
    if (!read.text) return std::nullopt;
    // It authenticated under our key and label: JSON this program wrote.
    std::optional<json::value> value = parse_own_json(read.text->view(), kDefaultJsonDepth, std::move(storage));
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

}  // namespace

std::optional<LocalOrder> read_order(OfflineStore& store, const Path& path, json::storage_ptr storage) {
    return order_from_sealed(store.read_sealed(path, kOrderLabel), path, std::move(storage));
}

Status write_order(OfflineStore& store, const Path& path, const LocalOrder& order) {
    return store.write_sealed_json(path, kOrderLabel, order_to_json(order));
}

Result<std::vector<LocalOrder>> read_orders(OfflineStore& store) {
    Result<std::vector<std::string>> names = order_file_names(store);
    if (!names) return error(names.error());
    const Path folder = store.orders_folder();
    std::vector<LocalOrder> orders;
    // The orders of one list are read into one block of memory, given back
    // when the last of them goes: a thousand small documents otherwise cost
    // more in allocating and freeing than in parsing.
    json::storage_ptr storage = json::make_shared_resource<json::monotonic_resource>();
    for (const std::string& name : *names) {
        if (!uid_of_file_name(name)) continue;
        if (auto order = read_order(store, folder / name, storage)) orders.push_back(std::move(*order));
    }
    std::stable_sort(orders.begin(), orders.end(),
                     [](const LocalOrder& a, const LocalOrder& b) { return a.created_at > b.created_at; });
    return orders;
}

namespace {

// "created_at" of an order file as this program writes it: after the
// payload, which is stepped over unread. Nothing for any other text.
std::optional<std::uint64_t> created_at_where_written(std::string_view text, std::string_view state_end_onwards) {
    constexpr std::string_view kPayload = "\",\"payload\":", kCreated = ",\"created_at\":";
    if (!state_end_onwards.starts_with(kPayload)) return std::nullopt;
    const std::size_t payload = static_cast<std::size_t>(state_end_onwards.data() - text.data()) + kPayload.size();
    if (payload >= text.size() || text[payload] != '{') return std::nullopt;
    const std::size_t after = json_value_end(text, payload);
    if (after == kJsonScanFailed || text.substr(after, kCreated.size()) != kCreated) return std::nullopt;
    const std::size_t digits = after + kCreated.size();
    std::uint64_t created = 0;
    auto [end, ec] = std::from_chars(text.data() + digits, text.data() + text.size(), created);
    if (ec != std::errc() || end == text.data() + digits) return std::nullopt;
    return created;
}

}  // namespace

Result<std::vector<OrderText>> read_order_texts(OfflineStore& store) {
    Result<std::vector<std::string>> names = order_file_names(store);
    if (!names) return error(names.error());
    const Path folder = store.orders_folder();
    std::vector<OrderText> orders;
    for (const std::string& name : *names) {
        const std::optional<std::string_view> uid = uid_of_file_name(name);
        if (!uid) continue;
        const Path path = folder / name;
        SealedRead read = store.read_sealed(path, kOrderLabel);
        if (!read.text) continue;
        const std::string_view text = read.text->view();
        if (std::optional<OrderFacts> facts = facts_where_written(text, *uid)) {
            const std::string_view state = facts->state;
            const std::size_t state_end = static_cast<std::size_t>(state.data() - text.data()) + state.size();
            if (auto created = created_at_where_written(text, text.substr(state_end))) {
                orders.push_back({std::move(*read.text), std::string(state), *created});
                continue;
            }
        }
        // Not as this program writes it: read whole, and written out anew.
        std::optional<LocalOrder> order = order_from_sealed(std::move(read), path, {});
        if (!order) continue;
        std::string state = order->state;
        const std::uint64_t created = order->created_at;
        std::string json = json_compact(order_to_json(std::move(*order)));
        const std::size_t size = json.size();
        orders.push_back({UnsealedText(std::move(json), 0, size), std::move(state), created});
    }
    std::stable_sort(orders.begin(), orders.end(),
                     [](const OrderText& a, const OrderText& b) { return a.created_at > b.created_at; });
    return orders;
}

std::vector<LocalOrder> list_orders(OfflineStore& store) {
    Result<std::vector<LocalOrder>> orders = read_orders(store);
    return orders ? std::move(orders).value() : std::vector<LocalOrder>();
}

std::size_t pending_count(OfflineStore& store) {
    Result<OrderSurvey> survey = survey_orders(store, false);
    return survey ? survey->waiting : 0;
}

Result<OrderSurvey> survey_orders(OfflineStore& store, bool numbers) {
    Result<std::vector<std::string>> names = order_file_names(store);
    if (!names) return error(names.error());
    const Path folder = store.orders_folder();
    OrderSurvey survey;
    for (const std::string& name : *names) {
        const std::optional<std::string_view> uid = uid_of_file_name(name);
        if (!uid) continue;
        SealedRead read = store.read_sealed(folder / name, kOrderLabel);
        if (read.unreadable()) {
            if (survey.unreadable++ == 0) survey.unreadable_description = std::move(read.description);
            continue;
        }
        if (!read.text) continue;  // gone meanwhile, or not ours: neither counts
        std::optional<OrderFacts> facts = facts_where_written(read.text->view(), *uid);
        std::optional<LocalOrder> parsed;
        if (!facts || (numbers && !facts->number)) {
            // Not as this program writes it: read whole.
            parsed = order_from_sealed(std::move(read), folder / name, {});
            if (!parsed) continue;
            const json::value* code = parsed->payload.if_contains("ma_tam");
            facts = OrderFacts{parsed->state, code && code->is_string() ? local_order_number(code->get_string())
                                                                         : std::nullopt};
        }
        survey.waiting += facts->state == kOrderWaiting;
        survey.failed += facts->state == kOrderFailed;
        if (numbers) survey.highest_number = std::max(survey.highest_number, facts->number.value_or(0));
    }
    return survey;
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

std::optional<std::uint64_t> local_order_number(std::string_view code) {
    std::size_t dash = code.rfind('-');
    if (dash == std::string_view::npos || dash + 1 == code.size()) return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(code.data() + dash + 1, code.data() + code.size(), n);
    if (ec != std::errc() || end != code.data() + code.size()) return std::nullopt;
    return n;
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
    Result<OfflineState> loaded = load_state_for_change(store);
    if (!loaded) return error(loaded.error());
    OfflineState& state = *loaded;
    const DataFacts data = data_facts(store, state);
    const std::uint64_t now = store.platform().clock.unix_seconds();

    if (!data.present || state.synced_at == 0) {
        return error("Máy chưa có dữ liệu của spa. Khi có mạng, mở phần mềm và đăng nhập để máy lấy dữ liệu.");
    }
    if (!data_age(true, state.synced_at, data.offline_days, now).usable) {
        return error("Dữ liệu trên máy đã cũ hơn " + std::to_string(data.offline_days) +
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
    const Path path = *order_path(store, created.uid);
    if (Status written = write_order(store, path, created); !written) {
        // Renamed into place but not flushed: the page hears that the order
        // was not saved and saves it again, so this copy must not stay
        // beside the next one.
        FileSystem& files = store.platform().files;
        if (files.remove(path)) (void)files.sync_folder(store.orders_folder());
        return error(written.error());
    }
    store.set_highest_order_number(std::max(store.highest_order_number().value_or(0), state.sequence));
    return created;
}

Result<json::array> pending_payloads(OfflineStore& store) {
    Result<std::vector<LocalOrder>> listed = read_orders(store);
    if (!listed) return error(listed.error());
    std::vector<LocalOrder>& orders = *listed;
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
