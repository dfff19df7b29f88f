// A stand-in installer: writes how it was started (its command line read
// back into arguments, one per line, in UTF-8) next to itself, as
// "<program>.ran", and ends.

#include <windows.h>

#include <shellapi.h>

#include <string>

#include "windows/utf16.hpp"

int main() {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr) return 1;
    std::string record;
    for (int i = 0; i < count; ++i) {
        record += ondessa::windows_platform::utf8_from_utf16(arguments[i]);
        record += '\n';
    }
    LocalFree(arguments);

    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (length == 0 || length == MAX_PATH) return 1;
    // Written aside and renamed: the test never reads half a record.
    const std::wstring path = std::wstring(self, length) + L".ran";
    const std::wstring partial = path + L".tam";
    HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    const BOOL wrote = WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    CloseHandle(file);
    if (!wrote || !MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return 1;
    return 0;
}
