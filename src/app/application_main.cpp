// Builds the window shell, runs the set-up step and the event loop until the
// last window closes.

#include "application_main.hpp"

#include <gtk/gtk.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/app/app_windows.hpp"
#include "core/app/application_core.hpp"
#include "core/app/background_threads.hpp"
#include "core/server/settings.hpp"
#include "core/updates/updater.hpp"
#include "linux/platform/cups_printers.hpp"
#include "linux/platform/glib_tasks.hpp"
#include "linux/platform/installer_store.hpp"
#include "linux/platform/linux_platform.hpp"
#include "linux/platform/memory.hpp"
#include "linux/shell/gtk_shell.hpp"
#include "net/curl_http_client.hpp"

namespace ondessa {
namespace {

int fail(const std::string& cause) {
    std::fprintf(stderr, "Không mở được ứng dụng Ondessa: %s\n", cause.c_str());
    return EXIT_FAILURE;
}

}  // namespace

void join_shell(ApplicationCore& core, linux_shell::GtkShell& shell, HttpClient& http) {
    core.app.shell = &shell;
    core.app.http = &http;
    core.app.quit = [&shell] { shell.quit(); };
    core.app.return_free_memory = linux_platform::return_free_memory;
    shell.attach(core.app, core.dispatcher);
}

int application_main(const MainWindowObserver& main_window_built) {
    linux_platform::keep_large_blocks_in_heap();
    if (sodium_init() < 0) return fail("không khởi tạo được thư viện mã hoá");
    if (!gtk_init_check()) return fail("không mở được màn hình");

    linux_platform::LinuxPlatform linux_platform;
    Platform platform = linux_platform.platform();
    linux_platform::GlibTasks tasks;
    CurlHttpClient http;
    Result<std::string> extension_folder = linux_shell::find_web_extension_folder();
    if (!extension_folder) return fail(extension_folder.error());
    linux_shell::GtkShell shell(*extension_folder);
    linux_platform::CupsPrinters printers;
    std::unique_ptr<linux_platform::LocalInstallerStore> installers;
    if (Result<Path> folder = linux_platform::installer_folder()) {
        installers = std::make_unique<linux_platform::LocalInstallerStore>(*folder);
    }
    UpdateSchedule update_schedule;

    Result<Path> settings_folder = platform.folders.settings_folder();
    if (!settings_folder) return fail(settings_folder.error());
    Path settings_path = *settings_folder / std::string(kSettingsFileName);
    ApplicationSettings settings = load_settings(platform.files, settings_path);

    // Without a store the application runs on; the offline commands say so.
    ApplicationCore core(platform, tasks, settings_path, std::move(settings));
    if (Result<Path> data_folder = platform.folders.local_data_folder()) core.open_store(*data_folder);
    Application& app = core.app;
    app.printers = &printers;
    app.installers = installers.get();
    app.update_schedule = &update_schedule;
    join_shell(core, shell, http);

    FirstPage first = choose_first_page(app, startup_probe);
    core.state.online = first.online;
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
