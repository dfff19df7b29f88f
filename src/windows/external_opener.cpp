#include "external_opener.hpp"

#include <windows.h>

#include <shellapi.h>

#include <optional>
#include <string>

#include "utf16.hpp"

namespace ondessa::windows_platform {

void open_with_default_handler(std::string_view address) {
    std::optional<std::wstring> wide = utf16_from_utf8(address);
    if (!wide) return;
    ShellExecuteW(nullptr, L"open", wide->c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace ondessa::windows_platform
