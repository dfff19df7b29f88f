#include "utf16.hpp"

#include <cstdint>

#include "core/base/text.hpp"

namespace ondessa::windows_platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void append_utf16(std::wstring& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<wchar_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// Calls `take` with each code point; an unpaired surrogate counts as
// U+FFFD. Returns whether every surrogate was paired.
template <class Take>
bool each_code_point(std::wstring_view text, Take take) {
    bool valid = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // wchar_t is 16 bits on Windows; the mask keeps the code portable.
        const char32_t unit = static_cast<char32_t>(text[i]) & 0xFFFF;
        if (is_high_surrogate(unit) && i + 1 < text.size()) {
            const char32_t next = static_cast<char32_t>(text[i + 1]) & 0xFFFF;
            if (is_low_surrogate(next)) {
                take(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            valid = false;
            take(kReplacement);
        } else {
            take(unit);
        }
    }
    return valid;
}

}  // namespace

std::optional<std::wstring> utf16_from_utf8(std::string_view text) {
    std::optional<std::u32string> code_points = decode_utf8(text);
    if (!code_points) return std::nullopt;
    std::wstring out;
    out.reserve(text.size());
    for (char32_t cp : *code_points) append_utf16(out, cp);
    return out;
}

std::string utf8_from_utf16(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    each_code_point(text, [&](char32_t cp) { append_utf8(out, cp); });
    return out;
}

bool is_valid_utf16(std::wstring_view text) {
    return each_code_point(text, [](char32_t) {});
}

std::filesystem::path path_from_utf8(std::string_view text) {
    std::wstring out;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t taken = 0;
        for (std::size_t length = 1; length <= 4 && i + length <= text.size(); ++length) {
            if (std::optional<std::wstring> piece = utf16_from_utf8(text.substr(i, length))) {
                out += *piece;
                taken = length;
                break;
            }
        }
        if (taken == 0) {
            out.push_back(static_cast<wchar_t>(kReplacement));
            taken = 1;
        }
        i += taken;
    }
    return out;
}

std::string utf8_from_path(const std::filesystem::path& path) { return utf8_from_utf16(path.native()); }

}  // namespace ondessa::windows_platform
