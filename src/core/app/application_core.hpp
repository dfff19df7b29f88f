#pragma once
// The application's core as every program builds it: the shared state, the
// handle on it, and the dispatcher with every command body registered.

#include <memory>

#include "core/app/application.hpp"
#include "core/app/dispatcher.hpp"
#include "core/platform.hpp"
#include "core/server/settings.hpp"
#include "core/store/offline_store.hpp"
#include "core/task_runner.hpp"

namespace ondessa {

struct ApplicationCore {
    // `store` absent: opened later, by open_store or by the slot's own retry.
    // The handle's other services are set on `app` before any call.
    ApplicationCore(Platform& platform, TaskRunner& tasks, Path settings_path, ApplicationSettings settings,
                    std::shared_ptr<OfflineStore> store = nullptr);
    ApplicationCore(const ApplicationCore&) = delete;
    ApplicationCore& operator=(const ApplicationCore&) = delete;

    // Start-up's opening of the store in `data_folder`, then, ahead of the
    // first change and on the store's own worker, the learning of its order
    // numbers.
    void open_store(const Path& data_folder);

    ApplicationState state;
    Application app;
    CommandDispatcher dispatcher;
};

}  // namespace ondessa
