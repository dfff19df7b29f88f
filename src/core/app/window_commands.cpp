#include "core/app/app_windows.hpp"
#include "core/app/commands.hpp"
#include "core/server/release_information.hpp"
#include "core/server/server_address.hpp"

namespace ondessa {
namespace {

Result<Reply> open_settings(CommandContext& c, const json::object&) {
    WindowShell& shell = *c.app.shell;
    if (shell.has_window(kSettingsWindowLabel)) {
        shell.focus(kSettingsWindowLabel);
        return Reply(nullptr);
    }
    return null_reply_or_error(shell.build_window(settings_window_spec()));
}

Result<Reply> reload_main_window(CommandContext& c, const json::object&) {
    std::optional<std::string> origin = saved_server_origin(c.app.state);
    if (!origin) return error("Chưa có địa chỉ phần mềm.");
    return null_reply_or_error(open_back_office(c.app, *origin));
}

// Runs on the worker pool; the window steps go back to the event loop.
Result<Reply> connect_server(CommandContext& c, const json::object& args) {
    Result<std::string> origin = normalize_address(args.at("address").get_string());
    if (!origin) return error(origin.error());
    if (c.app.http == nullptr) return error("Không kết nối được. Kiểm tra mạng và địa chỉ phần mềm.");
    Result<ReleaseInformation> release = fetch_release_information(*c.app.http, *origin);
    if (!release) return error(release.error());

    ApplicationState& state = c.app.state;
    Status saved = state.settings.with([&](ApplicationSettings& settings) {
        settings.server_address = *origin;
        return save_settings_file(c.app.platform.files, state.settings_path, settings);
    });
    if (!saved) return error(saved.error());
    state.access.grant_origin(*origin);

    return Reply::continue_on_event_loop([&app = c.app, caller = c.caller, target = *origin]() -> Result<Reply> {
        app.shell->server_address_changed();
        Status opened = open_back_office(app, target);
        if (!opened) return error(opened.error());
        // The settings window closes itself after a change of server.
        if (caller.window_label != kMainWindowLabel) app.shell->close(caller.window_label);
        return Reply(json::string(target));
    });
}

}  // namespace

void register_window_commands(CommandDispatcher& dispatcher) {
    dispatcher.register_body("open_settings", open_settings);
    dispatcher.register_body("open_external", [](CommandContext& c, const json::object& args) {
        open_externally(*c.app.shell, args.at("address").get_string());
        return Result<Reply>(Reply(nullptr));
    });
    dispatcher.register_body("reload_main_window", reload_main_window);
    dispatcher.register_body("offline_open", [](CommandContext& c, const json::object&) {
        open_offline_page(c.app);
        return Result<Reply>(Reply(nullptr));
    });
    dispatcher.register_body("connect_server", connect_server);
}

}  // namespace ondessa
