#pragma once
// The one shared record of the running process. Created once at start-up and
// never replaced; every command body and thread reaches it through the
// application handle.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app/access_control.hpp"
#include "core/base/guarded.hpp"
#include "core/platform.hpp"
#include "core/server/settings.hpp"
#include "core/store/offline_data.hpp"
#include "core/store/store_slot.hpp"
#include "core/updates/updater.hpp"

namespace ondessa {

struct ApplicationState {
    ApplicationState(Path settings_file, ApplicationSettings loaded,
                     std::shared_ptr<OfflineStore> store)
        : settings_path(std::move(settings_file)),
          offline_store(std::move(store)),
          settings(std::move(loaded)) {}

    ApplicationState(const ApplicationState&) = delete;
    ApplicationState& operator=(const ApplicationState&) = delete;

    const Path settings_path;
    // The encrypted local store, guarded by its own locks. Absent when it
    // could not be opened; opened later when only the keyring was missing.
    StoreSlot offline_store;

    Guarded<ApplicationSettings> settings;
    // The granted origins, with the permission data they add, behind one lock.
    AccessControl access;
    Guarded<std::optional<PendingUpdate>> pending_update;

    std::atomic<bool> online{true};
    std::atomic<bool> banner_acknowledged{false};
    std::atomic<bool> slow{false};
    // What the receipt windows being opened will read.
    ReceiptReads receipts;
};

}  // namespace ondessa
