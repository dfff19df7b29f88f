#pragma once
// The application handle: what every command body and background thread
// receives. It refers to the state; it is never a copy of it.

#include <functional>

#include "core/app/app_state.hpp"
#include "core/platform.hpp"
#include "core/task_runner.hpp"
#include "core/updates/updater.hpp"

namespace ondessa {

class WindowShell;  // windows, navigation, script evaluation, printing
class HttpClient;   // requests to the spa server
class PrinterSource;  // the machine's printers

struct Application {
    ApplicationState& state;
    Platform& platform;
    TaskRunner& tasks;
    WindowShell* shell = nullptr;  // absent where no window shell runs (unit tests)
    HttpClient* http = nullptr;
    PrinterSource* printers = nullptr;  // absent: no printers are listed
    InstallerStore* installers = nullptr;  // absent: no installer is ever stored or started
    UpdateSchedule* update_schedule = nullptr;  // absent: no check is asked for early
    // Gives the heap's free memory back to the system; absent: it stays with
    // the process. Called on any thread.
    std::function<void()> return_free_memory = {};
    // Ends the application with exit status 0; empty means std::exit(0).
    std::function<void()> quit = {};
};

// What the updates are given of the application.
inline UpdaterServices updater_services(Application& app) {
    return {app.state.settings, app.state.pending_update, app.http, app.installers, app.update_schedule, app.quit};
}

}  // namespace ondessa
