#pragma once
// The spa's data on the machine: the state record (offline_state.cpp), the
// snapshot's full and incremental saves (snapshot_save.cpp), the status
// (store_status.cpp), what the pages read (page_answer.cpp), and clearing,
// wiping and the spa reset (wipe_and_reset.cpp).

#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/calendar.hpp"
#include "core/base/json.hpp"
#include "core/base/result.hpp"
#include "core/store/offline_store.hpp"

namespace ondessa {

struct LocalOrder;

struct OfflineState {
    std::uint64_t synced_at = 0;
    std::uint64_t full_synced_at = 0;
    std::optional<std::string> next_mark;
    std::optional<std::string> user;
    std::optional<std::string> user_name;
    std::uint64_t sequence = 0;  // numbers the local order codes
    std::optional<std::string> spa;
    // The saved snapshot's allowed offline days, kept here so that creating
    // an order and the status never read the snapshot. Unknown in a record
    // written before it was kept.
    std::optional<int> offline_days;

    bool operator==(const OfflineState&) const = default;
};

json::object state_to_json(const OfflineState& state);
// Defaults for a missing member; all defaults when any member has the wrong type.
OfflineState state_from_json(const json::value& value);
// For reading only: every member at its default when the record cannot be
// read, whatever the reason.
OfflineState load_state(OfflineStore& store);
// For a change, under the store lock: an error when the record is there but
// cannot be read (a change would replace it with defaults); its defaults
// when it is absent or damaged. Its counter never reads below the highest
// local code among the orders on the machine, which the store learns at its
// first change and again whenever the record cannot be read.
Result<OfflineState> load_state_for_change(OfflineStore& store);
// Learns that highest code now, so that the first change after the store
// opens does not read every order. Under the store lock; run off the
// window's thread.
void learn_order_numbers(OfflineStore& store);
Status save_state(OfflineStore& store, const OfflineState& state);

// The snapshot's JSON text as stored. It authenticated under our key and
// label, so it is exactly what this application wrote: one JSON value.
std::optional<UnsealedText> read_snapshot_text(OfflineStore& store);
std::optional<json::value> read_snapshot(OfflineStore& store);

inline constexpr int kDefaultOfflineDays = 7;
// From the raw text of "so_ngay_mat_mang": an unsigned integer from 1 to 30, else 7.
int offline_days_from_member(std::optional<std::string_view> raw_member);
int offline_days(std::optional<std::string_view> snapshot_text);
// The same rule on a parsed snapshot.
int offline_days_of(const json::value& snapshot);

// What the small questions need to know of the snapshot: whether there is
// one and its allowed days. From the state record when it knows them (the
// snapshot's file is then only looked for), else from the snapshot itself.
struct DataFacts {
    bool present = false;
    int offline_days = 7;
};
DataFacts data_facts(OfflineStore& store, const OfflineState& state);
// Whether the machine holds a copy of the spa's data, without reading it.
bool holds_data(OfflineStore& store);

struct DataAge {
    bool usable = false;
    std::uint64_t seconds_left = 0;
};
DataAge data_age(bool snapshot_readable, std::uint64_t synced_at, int days, std::uint64_t now);

// Saving the snapshot.

// The key of a collection item: a text as it is, a number as its JSON text.
std::optional<std::string> item_key(const json::value& item, std::string_view key_member);
// Merges an incremental copy into the snapshot object.
void merge_incremental(json::object& snapshot, const json::object& incoming);

// offline_save_data; the reset for another spa runs before the lock is taken.
Status save_data(OfflineStore& store, const json::value& data, std::string_view user);

// The status.

struct ConnectionFlags {
    bool online = true;
    bool slow = false;
};
struct OrderCounts {
    std::size_t waiting = 0, failed = 0;
};
// The status object from what has been read already.
json::object status_from(const OfflineState& state, DataFacts data, OrderCounts orders, ConnectionFlags flags,
                         std::uint64_t now);
// Errors when the folder of orders is there but cannot be listed.
Result<json::object> status_object(OfflineStore& store, ConnectionFlags flags);

// What the pages read.

// The page object as JSON text: the snapshot is passed through unparsed.
Result<std::string> page_object_json(OfflineStore& store, MachineFacts& machine, ConnectionFlags flags);

// What the print view of one receipt reads, in the page object's shape:
// "du_lieu" holds only the snapshot's receipt settings, branches, payment
// methods and staff, and in "don" the server order asked for (kind "don");
// "don_tren_may" the local order of that uid (kind "may"). Neither found:
// an empty list. The snapshot is read without being parsed; "du_lieu" is
// null without one.
Result<std::string> receipt_object_json(OfflineStore& store, std::string_view kind, std::string_view identifier);

// Receipt reads started as their print window opens, on a worker beside the
// window's start, and taken by the window's own read once its page asks.
class ReceiptReads {
public:
    // Kept for kPreparedFor; a second one for the same receipt replaces it.
    void prepare(std::string kind, std::string identifier, std::shared_future<Result<std::string>> answer);
    // The answer prepared for this receipt, waited for and taken once;
    // nothing when there is none, it is older, or it is not made in time.
    std::optional<Result<std::string>> take(std::string_view kind, std::string_view identifier);

    static constexpr std::chrono::seconds kPreparedFor{20};

private:
    struct Prepared {
        std::string kind, identifier;
        std::chrono::steady_clock::time_point at;
        std::shared_future<Result<std::string>> answer;
    };
    std::mutex mutex_;
    std::vector<Prepared> prepared_;
};

// Clearing, wiping and the spa reset.

// A removal the disk has not been told to keep may be undone by a power cut:
// the order's file comes back, and after a reset its code is given again.
Status flush_removals(OfflineStore& store);
// Removing the snapshot may fail unseen (it then reads as old data, no
// worse); the state that says there is none must be written.
Status clear_data(OfflineStore& store);
// false when orders still wait to be sent; an error when an order file
// cannot be read (it may be waiting) or something cannot be removed.
Result<bool> wipe_store(OfflineStore& store);
Status reset_for_spa(OfflineStore& store, std::string_view new_spa, std::string_view reason);
// Must be called with the store lock held. Fails, having removed what it
// could, when any entry stays or the removals cannot be flushed.
Status remove_data_and_orders(OfflineStore& store);

}  // namespace ondessa
