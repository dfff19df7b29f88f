#pragma once
// The store of this run as the command bodies reach it.

#include <memory>
#include <string>
#include <string_view>

#include "core/app/app_state.hpp"
#include "core/base/result.hpp"
#include "core/store/offline_store.hpp"

namespace ondessa {

// The open store, or the error every offline command reports without one
// (after trying to open it again, see StoreSlot).
Result<std::shared_ptr<OfflineStore>> require_store(ApplicationState& state);

// receipt_object_json from the store of this run (opened again if need be).
Result<std::string> read_receipt(ApplicationState& state, std::string_view kind, std::string_view identifier);

}  // namespace ondessa
