#pragma once
// Registration of the command bodies, one function per module.

#include "core/app/dispatcher.hpp"

namespace ondessa {

void register_settings_commands(CommandDispatcher& dispatcher);
void register_device_commands(CommandDispatcher& dispatcher);
void register_offline_commands(CommandDispatcher& dispatcher);
// These need the window shell and the HTTP client of the application.
void register_window_commands(CommandDispatcher& dispatcher);
void register_connectivity_commands(CommandDispatcher& dispatcher);
// These need the HTTP client and the process launcher.
void register_update_commands(CommandDispatcher& dispatcher);
void register_printing_commands(CommandDispatcher& dispatcher);

// Every body built so far; the others answer that they are not built yet.
void register_all_commands(CommandDispatcher& dispatcher);

}  // namespace ondessa
