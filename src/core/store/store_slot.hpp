#pragma once
// The offline store of this run. It is opened at start; when that failed for
// a reason that may pass (the keyring not running yet, or locked until the
// user unlocks it; the key file unreadable until its rights are mended;
// another copy of the program holding the store while a key had to be made),
// the offline commands open it again when they need it, at most once every
// 30 seconds, so offline selling comes back without a restart.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "core/base/result.hpp"
#include "core/platform.hpp"

namespace ondessa {

class OfflineStore;

inline constexpr std::uint64_t kStoreRetrySeconds = 30;

class StoreSlot {
public:
    explicit StoreSlot(std::shared_ptr<OfflineStore> opened = nullptr) : store_(std::move(opened)) {}
    StoreSlot(const StoreSlot&) = delete;
    StoreSlot& operator=(const StoreSlot&) = delete;

    // The attempt at start, in `data_folder`/mat-mang. `platform` must outlive
    // the slot.
    void open_at_start(Platform& platform, const Path& data_folder);

    // The store when it is open; never tries to open it.
    std::shared_ptr<OfflineStore> current() const;

    // The store, opened again first when that is due; else the error every
    // offline command reports without a store. While one thread tries,
    // the others get the error at once rather than wait for the keyring.
    Result<std::shared_ptr<OfflineStore>> require();

private:
    mutable std::mutex mutex_;
    std::shared_ptr<OfflineStore> store_;
    // Set while opening may succeed later.
    std::optional<Platform> platform_;
    Path data_folder_;
    std::uint64_t last_attempt_ = 0;
    bool attempt_running_ = false;
};

}  // namespace ondessa
