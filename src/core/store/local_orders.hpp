#pragma once
// Orders created on the machine while the server cannot be reached: one
// sealed file each, waiting until the web application reports them sent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/result.hpp"
#include "core/store/offline_store.hpp"

namespace ondessa {

inline constexpr std::string_view kOrderWaiting = "cho-gui";
inline constexpr std::string_view kOrderSent = "da-gui";
inline constexpr std::string_view kOrderFailed = "loi";

inline constexpr std::size_t kOrderErrorMaxCharacters = 500;

struct LocalOrder {
    std::string uid;
    std::string state;
    json::object payload;
    std::uint64_t created_at = 0;
    std::optional<std::uint64_t> sent_at;
    json::value result;  // null when none
    std::optional<std::string> error;
};

// Given an order to keep, copies it; given one moved in, copies nothing.
json::object order_to_json(LocalOrder order);
// Nothing when "uid", "state", "payload" or "created_at" is missing or any
// member has the wrong type. Takes the value to move the payload out of it.
std::optional<LocalOrder> order_from_json(json::value value);

// 36 characters of hex digits and hyphens (hyphen positions not checked).
bool is_well_formed_uid(std::string_view uid);
std::optional<Path> order_path(OfflineStore& store, std::string_view uid);
// The order's JSON members use `storage`.
std::optional<LocalOrder> read_order(OfflineStore& store, const Path& path, json::storage_ptr storage = {});
Status write_order(OfflineStore& store, const Path& path, const LocalOrder& order);
// Every readable order, newest first; an error when the folder "don" is
// there but cannot be listed (an absent one holds no order).
Result<std::vector<LocalOrder>> read_orders(OfflineStore& store);
// The same, with nothing for a folder that cannot be listed.
std::vector<LocalOrder> list_orders(OfflineStore& store);

// An order's JSON record as its file holds it, to be passed on unparsed.
struct OrderText {
    UnsealedText json;
    std::string state;
    std::uint64_t created_at = 0;
};
// The orders read_orders lists, newest first, each as its JSON record: the
// text of its file where this program wrote it (its uid, state and
// creation read where they are written), else the order read whole and
// written out anew.
Result<std::vector<OrderText>> read_order_texts(OfflineStore& store);
std::size_t pending_count(OfflineStore& store);

// The folder "don" as counting, wiping and numbering need it, without
// building the orders.
struct OrderSurvey {
    std::size_t waiting = 0;
    std::size_t failed = 0;
    // Files there that could not be read (their rights, a read error, not a
    // regular file): they may hold waiting orders.
    std::size_t unreadable = 0;
    std::string unreadable_description;  // the system's text, for the first
    std::uint64_t highest_number = 0;    // of the orders' local codes
};
// An error when the folder is there but cannot be listed. Without
// `numbers`, highest_number stays 0. Each order's state and code are read
// where this program writes them; any other text is read whole.
Result<OrderSurvey> survey_orders(OfflineStore& store, bool numbers = true);

// "3FA9-0007": four characters of the device identifier and the sequence.
std::string local_order_code(std::string_view device_identifier, std::uint64_t sequence);
// The number after the last hyphen of a local order code.
std::optional<std::uint64_t> local_order_number(std::string_view code);
// A version 4 UUID from 16 random bytes.
std::string format_uuid_v4(std::array<unsigned char, 16> bytes);

struct OrderDevice {
    std::string identifier;
    std::string name;
};
Result<LocalOrder> create_order(OfflineStore& store, const OrderDevice& device, const json::value& order);
// Payloads of the waiting orders, oldest first.
Result<json::array> pending_payloads(OfflineStore& store);
Status mark_sent(OfflineStore& store, std::string_view uid, const json::value& result);
Status mark_failed(OfflineStore& store, std::string_view uid, std::string_view message);
Status retry_order(OfflineStore& store, std::string_view uid);

}  // namespace ondessa
