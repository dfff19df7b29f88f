#pragma once
// Unicode text helpers on UTF-8 strings.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ondessa {

// The one UTF-8 decoder of the core. At text[i] (i < size): the code point
// and its length, or, where the bytes are ill-formed, U+FFFD and the length
// of the maximal ill-formed part (at least 1), as browsers decode it.
struct Utf8Step {
    char32_t code_point;
    std::size_t length;
    bool valid;
};
Utf8Step decode_step(std::string_view text, std::size_t i);

// The code point that starts at text[i] (i < size); returns its length in
// bytes, or 0 when the bytes there are not valid UTF-8.
std::size_t decode_one(std::string_view text, std::size_t i, char32_t& cp);

bool is_valid_utf8(std::string_view text);

// Decodes valid UTF-8; nullopt for anything else.
std::optional<std::u32string> decode_utf8(std::string_view text);
// Every ill-formed part becomes one U+FFFD.
std::u32string decode_utf8_lenient(std::string_view text);
void append_utf8(std::string& out, char32_t cp);
std::string encode_utf8(std::u32string_view text);
// At most `limit` bytes of UTF-8, cut before a whole character.
std::string_view cut_utf8(std::string_view text, std::size_t limit);

// The Unicode White_Space property.
bool is_unicode_whitespace(char32_t cp);

// Removes Unicode white space from both ends. Expects valid UTF-8.
std::string_view trim_unicode(std::string_view text);

// Full Unicode lower-casing (one code point may become several). Expects
// valid UTF-8.
std::string to_lower_unicode(std::string_view text);

// Number of Unicode code points in valid UTF-8.
std::size_t count_code_points(std::string_view text);

// Two lower-case hexadecimal digits per byte.
std::string hex_lower(std::span<const unsigned char> bytes);

// Replaces every occurrence of `from` by `to`.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// "{}" placeholders filled in order.
std::string format_text(std::string_view pattern, const std::vector<std::string_view>& values);

}  // namespace ondessa
