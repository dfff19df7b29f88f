#include "core/app/application_core.hpp"

#include "core/app/commands.hpp"
#include "core/store/offline_data.hpp"

namespace ondessa {

ApplicationCore::ApplicationCore(Platform& platform, TaskRunner& tasks, Path settings_path,
                                 ApplicationSettings settings, std::shared_ptr<OfflineStore> store)
    : state(std::move(settings_path), std::move(settings), std::move(store)),
      app{state, platform, tasks},
      dispatcher(app) {
    register_all_commands(dispatcher);
}

void ApplicationCore::open_store(const Path& data_folder) {
    state.offline_store.open_at_start(app.platform, data_folder);
    if (std::shared_ptr<OfflineStore> store = state.offline_store.current()) {
        app.tasks.run_in_order([store] { learn_order_numbers(*store); });
    }
}

}  // namespace ondessa
