// Takes the lock on a file (argument 1), says so by making a file
// (argument 2), holds it for a second and ends.

#include <windows.h>

#include <shellapi.h>

#include "windows/windows_platform.hpp"

int main() {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr || count != 3) return 2;
    ondessa::windows_platform::Files files;
    auto lock = files.lock_file(arguments[1], ondessa::FileSystem::kWaitForever);
    if (!lock.ok() || *lock == nullptr) return 3;
    if (!files.write_file(arguments[2], "").ok()) return 4;
    Sleep(1000);
    LocalFree(arguments);
    return 0;
}
