#pragma once
// Handing an address to Windows' default handler: what the window shell's
// open_with_default_handler does on Windows. The core has already checked
// that the address starts with one of the prefixes it hands out.

#include <string_view>

namespace ondessa::windows_platform {

// ShellExecuteW with the verb "open", no parameters, no working folder and
// the normal show command; its outcome is not examined. Shell handlers may
// use COM: call it from a thread where COM is initialised (the window
// shell's thread is).
void open_with_default_handler(std::string_view address);

}  // namespace ondessa::windows_platform
