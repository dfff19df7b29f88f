// Order files: any plaintext sealed as an order under the store's key, read
// by every listing and changed by every command that rewrites an order.

#include "core/base/json.hpp"
#include "core/store/local_orders.hpp"
#include "core/store/offline_data.hpp"
#include "fuzz_check.hpp"

using namespace ondessa;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::MemoryStore m;
    OfflineStore& store = *m.store;
    const std::string uid = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
    const Path path = *order_path(store, uid);
    Result<std::string> sealed = store.seal(kOrderLabel, fuzz::text_of(data, size));
    fuzz::check(sealed.ok(), "any plaintext seals");
    m.files.files[path] = *sealed;

    std::optional<LocalOrder> order = read_order(store, path);
    std::vector<LocalOrder> listed = list_orders(store);
    fuzz::check(listed.size() == (order ? 1u : 0u), "the listing holds the order exactly when it reads");
    // Counting and the page object read only what they need, where this
    // program writes it, and pass the order's text on: for an order file as
    // this program writes it, they must agree with the order read whole
    // (other texts never authenticate under the store's key).
    const bool as_written = order && json_compact(order_to_json(*order)) == fuzz::text_of(data, size);
    if (as_written) {
        fuzz::check(pending_count(store) == (order->state == kOrderWaiting ? 1u : 0u),
                    "the count of waiting orders agrees with the order's state");
        std::optional<json::value> page = parse_own_json(page_object_json(store, m.machine, ConnectionFlags{}).value());
        fuzz::check(page && page->at("don_tren_may").as_array().size() == 1 &&
                        page->at("don_tren_may").at(0) == json::value(order_to_json(*order)),
                    "the page object holds the order as it reads");
    }
    (void)pending_payloads(store);
    (void)page_object_json(store, m.machine, ConnectionFlags{});
    fuzz::check(parse_json_strict(json_compact(status_object(store, ConnectionFlags{}).value())).ok(),
                "the status is JSON");
    if (!order) return 0;

    // Written back, it reads the same.
    const std::string before = json_compact(order_to_json(*order));
    fuzz::check(write_order(store, path, *order).ok(), "an order read is written back");
    std::optional<LocalOrder> again = read_order(store, path);
    fuzz::check(again && json_compact(order_to_json(*again)) == before, "an order written back reads the same");

    fuzz::check(mark_failed(store, uid, std::string(600, 'x')).ok(), "a readable order can be marked failed");
    again = read_order(store, path);
    fuzz::check(again && again->state == kOrderFailed && again->error && again->error->size() == 500,
                "marked failed, with the message cut to 500 characters");
    fuzz::check(retry_order(store, uid).ok() && pending_count(store) == 1, "retried, it waits");
    fuzz::check(mark_sent(store, uid, json::object{{"ma", "HD1"}}).ok() && pending_count(store) == 0,
                "marked sent, it no longer waits");
    return 0;
}
