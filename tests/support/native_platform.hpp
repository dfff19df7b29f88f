#pragma once
// The platform of the machine the tests run on, for tests of the core
// against real files and the system's random generator.

#ifdef _WIN32
#include "windows/windows_platform.hpp"
namespace ondessa::testing {
namespace native = windows_platform;
}
#else
#include "linux/linux_platform.hpp"
namespace ondessa::testing {
namespace native = linux_platform;
}
#endif
