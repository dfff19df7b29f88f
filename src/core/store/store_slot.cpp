#include "core/store/store_slot.hpp"

#include "core/store/offline_store.hpp"

namespace ondessa {

void StoreSlot::open_at_start(Platform& platform, const Path& data_folder) {
    StoreOpenFailure failure;
    Result<std::shared_ptr<OfflineStore>> opened =
        open_store(platform, data_folder, StoreOpening::at_start, &failure);
    std::lock_guard lock(mutex_);
    if (opened) {
        store_ = *opened;
        return;
    }
    if (failure.may_open_later) {
        platform_.emplace(platform);
        data_folder_ = data_folder;
        last_attempt_ = platform.clock.unix_seconds();
    }
}

std::shared_ptr<OfflineStore> StoreSlot::current() const {
    std::lock_guard lock(mutex_);
    return store_;
}

Result<std::shared_ptr<OfflineStore>> StoreSlot::require() {
    std::optional<Platform> platform;
    Path data_folder;
    {
        std::lock_guard lock(mutex_);
        if (store_) return store_;
        if (!platform_ || attempt_running_) return error(std::string(kNoStoreMessage));
        std::uint64_t now = platform_->clock.unix_seconds();
        // A clock set back counts as time enough.
        if (now >= last_attempt_ && now - last_attempt_ < kStoreRetrySeconds) {
            return error(std::string(kNoStoreMessage));
        }
        last_attempt_ = now;
        attempt_running_ = true;
        platform.emplace(*platform_);
        data_folder = data_folder_;
    }
    // Outside the lock: the keyring may take its time to answer.
    StoreOpenFailure failure;
    Result<std::shared_ptr<OfflineStore>> opened =
        open_store(*platform, data_folder, StoreOpening::again, &failure);
    std::lock_guard lock(mutex_);
    attempt_running_ = false;
    if (opened) {
        store_ = *opened;
        platform_.reset();
        return store_;
    }
    // A key that does not open will not open later in this run either.
    if (!failure.may_open_later) platform_.reset();
    return error(std::string(kNoStoreMessage));
}

}  // namespace ondessa
