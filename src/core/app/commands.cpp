#include "core/app/commands.hpp"

namespace ondessa {

void register_all_commands(CommandDispatcher& dispatcher) {
    register_settings_commands(dispatcher);
    register_device_commands(dispatcher);
    register_offline_commands(dispatcher);
    register_window_commands(dispatcher);
    register_connectivity_commands(dispatcher);
    register_update_commands(dispatcher);
    register_printing_commands(dispatcher);
}

}  // namespace ondessa
