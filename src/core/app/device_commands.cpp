#include "core/app/commands.hpp"
#include "core/server/device.hpp"

namespace ondessa {

void register_device_commands(CommandDispatcher& dispatcher) {
    dispatcher.register_body("desktop_information", [](CommandContext& context, const json::object&) {
        return Result<Reply>(Reply(desktop_information(context.app.platform.machine)));
    });
}

}  // namespace ondessa
