#pragma once
// UTF-8 (the core's text) to UTF-16 (the Windows API's) and back. Pure
// functions: every conversion at the system boundary goes through here.
//
// mingw's std::filesystem::path reads a narrow std::string in the ANSI code
// page, so a path is never built from UTF-8 text directly: path_from_utf8.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ondessa::windows_platform {

// nullopt when the text is not valid UTF-8.
std::optional<std::wstring> utf16_from_utf8(std::string_view text);

// Unpaired surrogates become U+FFFD.
std::string utf8_from_utf16(std::wstring_view text);

// Whether every surrogate is paired.
bool is_valid_utf16(std::wstring_view text);

// Invalid UTF-8 sequences become U+FFFD.
std::filesystem::path path_from_utf8(std::string_view text);
std::string utf8_from_path(const std::filesystem::path& path);

}  // namespace ondessa::windows_platform
