#pragma once
// The system's own description of a failure, as UTF-8 text without the
// trailing line break and full stop the system adds.

#include <windows.h>

#include <string>

namespace ondessa::windows_platform {

std::string describe_error(DWORD code);
// The calling thread's GetLastError().
std::string describe_last_error();
// An NTSTATUS, as returned by BCrypt.
std::string describe_status(LONG status);

}  // namespace ondessa::windows_platform
