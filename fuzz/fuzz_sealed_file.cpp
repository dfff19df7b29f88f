// Opening the store's sealed files: the bytes as found on the disk, and,
// past the authentication a fuzzer cannot forge, any plaintext sealed under
// the store's key as the snapshot or the state.
//
// Input: one byte choosing the case, then the file's bytes (case 0) or the
// plaintext (1: the snapshot, 2: the state).

#include "core/base/json.hpp"
#include "core/store/offline_data.hpp"
#include "fuzz_check.hpp"

using namespace ondessa;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int which = data[0] % 3;
    const std::string_view bytes = fuzz::text_of(data + 1, size - 1);
    fuzz::MemoryStore m;
    OfflineStore& store = *m.store;

    if (which == 0) {
        for (std::string_view label : {kSnapshotLabel, kStateLabel, kOrderLabel}) {
            fuzz::check(!store.unseal(label, bytes).has_value() || bytes.size() >= kSealOverhead,
                        "nothing shorter than the seal's overhead opens");
        }
        m.files.files[store.snapshot_path()] = std::string(bytes);
        m.files.files[store.state_path()] = std::string(bytes);
    } else {
        const bool snapshot = which == 1;
        Result<std::string> sealed = store.seal(snapshot ? kSnapshotLabel : kStateLabel, bytes);
        fuzz::check(sealed.ok() && sealed->size() == bytes.size() + kSealOverhead, "a seal is 45 bytes longer");
        fuzz::check(store.unseal(snapshot ? kSnapshotLabel : kStateLabel, *sealed) == std::string(bytes),
                    "a seal opens to its plaintext");
        fuzz::check(!store.unseal(snapshot ? kStateLabel : kSnapshotLabel, *sealed).has_value(),
                    "a seal does not open under another label");
        m.files.files[snapshot ? store.snapshot_path() : store.state_path()] = *sealed;
    }

    // Everything that reads these files at start-up, in the status and for
    // the offline page.
    const OfflineState state = load_state(store);
    fuzz::check(save_state(store, state).ok(), "the state read is written back");
    fuzz::check(load_state(store) == state, "the state written back reads the same");
    std::optional<UnsealedText> text = read_snapshot_text(store);
    std::optional<json::value> snapshot = read_snapshot(store);
    const int days = offline_days(view_of(text));
    fuzz::check(days >= 1 && days <= 30, "the days allowed offline are 1 to 30");
    json::object status = status_object(store, ConnectionFlags{}).value();
    fuzz::check(parse_json_strict(json_compact(status)).ok(), "the status is JSON");
    if (snapshot) {
        // A snapshot that opens is shown to the page as JSON.
        testing::FakeMachine machine;
        fuzz::check(parse_own_json(page_object_json(store, machine, ConnectionFlags{}).value()).has_value(),
                    "the page object is JSON");
    }
    return 0;
}
