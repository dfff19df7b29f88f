#include "core/app/store_access.hpp"

#include "core/store/offline_data.hpp"

namespace ondessa {

Result<std::shared_ptr<OfflineStore>> require_store(ApplicationState& state) { return state.offline_store.require(); }

Result<std::string> read_receipt(ApplicationState& state, std::string_view kind, std::string_view identifier) {
    Result<std::shared_ptr<OfflineStore>> store = require_store(state);
    if (!store) return error(store.error());
    return receipt_object_json(**store, kind, identifier);
}

}  // namespace ondessa
