#pragma once
// The platform of the machine the tests run on, for tests of the core
// against real files and the system's random generator, and the system's
// words for the failures such tests provoke.

#include <string>

#ifdef _WIN32
#include "windows/system_error.hpp"
#include "windows/windows_platform.hpp"
namespace ondessa::testing {
namespace native = windows_platform;
// A file is where a folder is to be made.
inline std::string file_in_the_way_text() { return windows_platform::describe_error(ERROR_ALREADY_EXISTS); }
// A folder is where a file is to be written.
inline std::string folder_in_the_way_text() { return windows_platform::describe_error(ERROR_ACCESS_DENIED); }
}  // namespace ondessa::testing
#else
#include "linux/platform/linux_platform.hpp"
namespace ondessa::testing {
namespace native = linux_platform;
inline std::string file_in_the_way_text() { return "Not a directory"; }
inline std::string folder_in_the_way_text() { return "Is a directory"; }
}  // namespace ondessa::testing
#endif
