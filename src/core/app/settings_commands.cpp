#include "core/app/commands.hpp"
#include "core/base/identity.hpp"
#include "core/base/text.hpp"
#include "core/server/device.hpp"
#include "core/server/settings.hpp"

namespace ondessa {
namespace {

Result<Reply> read_settings(CommandContext& context, const json::object&) {
    ApplicationSettings settings = context.app.state.settings.copy();
    json::object out;
    out["settings"] = settings_to_json(settings);
    out["version"] = kApplicationVersion;
    out["device_name"] = device_name(context.app.platform.machine);
    return Reply(std::move(out));
}

Result<Reply> save_settings(CommandContext& context, const json::object& args) {
    // The argument reader has checked the shape of "settings".
    const json::object& input = args.at("settings").get_object();
    std::optional<std::string> printer;
    if (const json::value* given = input.if_contains("receipt_printer"); given && given->is_string()) {
        std::string_view trimmed = trim_unicode(given->get_string());
        if (!trimmed.empty()) printer = std::string(trimmed);
    }
    const bool print_directly = input.at("print_directly").get_bool();

    ApplicationState& state = context.app.state;
    FileSystem& files = context.app.platform.files;
    Status saved = state.settings.with([&](ApplicationSettings& settings) {
        // The new choice stays in effect even when the file cannot be written.
        settings.receipt_printer = printer;
        settings.print_directly = print_directly;
        return save_settings_file(files, state.settings_path, settings);
    });
    if (!saved) return error(saved.error());
    return Reply(nullptr);
}

}  // namespace

void register_settings_commands(CommandDispatcher& dispatcher) {
    dispatcher.register_body("read_settings", read_settings);
    dispatcher.register_body("save_settings", save_settings);
}

}  // namespace ondessa
