#include "system_error.hpp"

#include <winternl.h>

#include <cstdio>
#include <string_view>

#include "utf16.hpp"

namespace ondessa::windows_platform {

std::string describe_error(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out;
    if (length > 0 && text != nullptr) out = utf8_from_utf16(std::wstring_view(text, length));
    if (text != nullptr) LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' ||
                            out.back() == '.')) {
        out.pop_back();
    }
    if (out.empty()) {
        char number[32];
        std::snprintf(number, sizeof number, "error %lu", static_cast<unsigned long>(code));
        out = number;
    }
    return out;
}

std::string describe_last_error() { return describe_error(GetLastError()); }

std::string describe_status(LONG status) {
    const ULONG code = RtlNtStatusToDosError(status);
    if (code != ERROR_MR_MID_NOT_FOUND) return describe_error(code);
    char number[32];
    std::snprintf(number, sizeof number, "status 0x%08lX", static_cast<unsigned long>(status));
    return number;
}

}  // namespace ondessa::windows_platform
