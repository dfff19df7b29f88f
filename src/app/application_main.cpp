// Builds the window shell, runs the set-up step and the event loop until the
// last window closes.

#include "application_main.hpp"

#include <gtk/gtk.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/background_threads.hpp"
#include "core/commands.hpp"
#include "core/connectivity.hpp"
#include "core/offline_store.hpp"
#include "core/settings.hpp"
#include "core/windows.hpp"
#include "linux/cups_printers.hpp"
#include "linux/curl_http_client.hpp"
#include "linux/glib_tasks.hpp"
#include "linux/gtk_shell.hpp"
#include "linux/linux_platform.hpp"
#include "linux/process_launcher.hpp"

namespace ondessa {
namespace {

int fail(const std::string& cause) {
    std::fprintf(stderr, "Không mở được ứng dụng Ondessa: %s\n", cause.c_str());
    return EXIT_FAILURE;
}

}  // namespace

int application_main(const MainWindowObserver& main_window_built) {
    if (sodium_init() < 0) return fail("không khởi tạo được thư viện mã hoá");
    if (!gtk_init_check()) return fail("không mở được màn hình");

    linux_platform::LinuxPlatform linux_platform;
    Platform platform = linux_platform.platform();
    linux_platform::GlibTasks tasks;
    linux_platform::CurlHttpClient http;
    Result<std::string> extension_folder = linux_platform::find_web_extension_folder();
    if (!extension_folder) return fail(extension_folder.error());
    linux_platform::GtkShell shell(*extension_folder);
    linux_platform::CupsPrinters printers;
    linux_platform::ProcessLauncher launcher;

    Result<Path> settings_folder = platform.folders.settings_folder();
    if (!settings_folder) return fail(settings_folder.error());
    Path settings_path = *settings_folder / std::string(kSettingsFileName);
    ApplicationSettings settings = load_settings(platform.files, settings_path);

    // Without a store the application runs on; the offline commands say so.
    std::shared_ptr<OfflineStore> store;
    if (Result<Path> data_folder = platform.folders.local_data_folder()) {
        if (auto opened = open_store(platform, *data_folder)) store = *opened;
    }

    ApplicationState state(settings_path, std::move(settings), store);
    Application app{state, platform, tasks, &shell, &http};
    app.printers = &printers;
    app.processes = &launcher;
    app.quit = [&shell] { shell.quit(); };
    CommandDispatcher dispatcher(app);
    register_all_commands(dispatcher);
    shell.attach(app, dispatcher);

    FirstPage first = choose_first_page(app, startup_probe);
    state.online = first.online;
    if (Status built = shell.build_window(main_window_spec(first.address)); !built) return fail(built.error());
    if (main_window_built) main_window_built();
    start_background_threads(app);

    shell.run();
    // The background threads are not waited for: end the process here,
    // before the objects they use are destroyed.
    std::fflush(nullptr);
    std::_Exit(EXIT_SUCCESS);
}

}  // namespace ondessa
