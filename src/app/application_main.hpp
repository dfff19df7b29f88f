#pragma once
// The whole life of the application, from set-up to the last window closing,
// as a function so that other programs can run exactly the same start-up.

#include <functional>

#include "core/app/application_core.hpp"
#include "core/http_client.hpp"
#include "linux/shell/gtk_shell.hpp"

namespace ondessa {

// What start-up joins to the core besides the printers and updates: the
// window shell, whose calls go to the dispatcher, the HTTP client, the quit
// and the return of free memory. `shell` and `http` must outlive `core`.
void join_shell(ApplicationCore& core, linux_shell::GtkShell& shell, HttpClient& http);

// Called once, after the main window exists and its first page has been
// asked for, before the event loop runs. Nothing is called on failure.
using MainWindowObserver = std::function<void()>;

// EXIT_SUCCESS when the last window closed, EXIT_FAILURE when start-up failed.
int application_main(const MainWindowObserver& main_window_built = {});

}  // namespace ondessa
