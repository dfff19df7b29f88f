#include "core/app/background_threads.hpp"

#include "core/app/connection_watch.hpp"
#include "core/updates/updater.hpp"

namespace ondessa {

void start_background_threads(Application& app) {
    start_update_checker(updater_services(app));
    start_connectivity_monitor(app);
}

}  // namespace ondessa
