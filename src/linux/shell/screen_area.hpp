#pragma once
// The room the screen leaves for windows. Apart from the shell: the X11
// headers it needs define names (Status, ...) the rest of the code uses.

#include "core/app/app_windows.hpp"

namespace ondessa::linux_shell {

// The first monitor's work area on X11 (without its panels), else its size;
// nothing known before a display is open.
ScreenArea screen_area();

}  // namespace ondessa::linux_shell
