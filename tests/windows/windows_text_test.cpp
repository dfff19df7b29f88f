// UTF-8 to UTF-16 and back at the system boundary, and the system's texts.

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

#include "windows/system_error.hpp"
#include "windows/utf16.hpp"

namespace ondessa {
namespace {

using namespace windows_platform;

TEST(WindowsText, Utf8AndUtf16) {
    const std::pair<std::string, std::wstring> pairs[] = {
        {"", L""},
        {"Máy in hoá đơn", L"M\u00e1y in ho\u00e1 \u0111\u01a1n"},
        {"Ồ ỡ Ữ", L"\u1ed2 \u1ee1 \u1eee"},
        {"\xF0\x9F\x92\x86 spa", L"\xD83D\xDC86 spa"},  // beyond the basic plane: a surrogate pair
        {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
    };
    for (const auto& [utf8, utf16] : pairs) {
        EXPECT_EQ(utf16_from_utf8(utf8), utf16) << utf8;
        EXPECT_EQ(utf8_from_utf16(utf16), utf8);
        EXPECT_TRUE(is_valid_utf16(utf16));
        EXPECT_EQ(path_from_utf8(utf8).native(), utf16);
        EXPECT_EQ(utf8_from_path(path_from_utf8(utf8)), utf8);
    }
    // Not UTF-8: refused, or replaced byte by byte in a path.
    for (std::string bad : {"a\xff", "\xC3", "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80"}) {
        EXPECT_EQ(utf16_from_utf8(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(path_from_utf8("a\xff" "b\xC3").native(), L"a\uFFFDb\uFFFD");
    EXPECT_EQ(path_from_utf8("\xE1\xBB" "x").native(), L"\uFFFD\uFFFDx");
    // Unpaired surrogates.
    EXPECT_FALSE(is_valid_utf16(L"a\xD83D"));
    EXPECT_FALSE(is_valid_utf16(L"\xDC86z"));
    EXPECT_EQ(utf8_from_utf16(L"\xDC86\xD83Dz\xD83D"), "\xEF\xBF\xBD\xEF\xBF\xBDz\xEF\xBF\xBD");
}

TEST(WindowsText, SystemDescriptions) {
    for (DWORD code : {DWORD{ERROR_FILE_NOT_FOUND}, DWORD{ERROR_ACCESS_DENIED}, DWORD{ERROR_INVALID_DATA}}) {
        const std::string text = describe_error(code);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
        EXPECT_NE(text.back(), '.') << text;
        EXPECT_NE(text.rfind("error ", 0), 0u) << "the system has words for " << code;
    }
    EXPECT_EQ(describe_error(0xE0DD1234), "error 3772584500");
    // NTSTATUS values (BCrypt's) are said in the words of the matching Windows error.
    EXPECT_EQ(describe_status(static_cast<LONG>(0xC000000D)), describe_error(ERROR_INVALID_PARAMETER));
}

}  // namespace
}  // namespace ondessa
