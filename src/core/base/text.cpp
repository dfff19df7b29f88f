#include "core/base/text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

namespace ondessa {
namespace {

struct LowerMapping {
    char32_t from;
    std::array<char32_t, 3> to;
};

constexpr LowerMapping kLowerMappings[] = {
#include "core/base/lowercase_table.inc"
};

}  // namespace

Utf8Step decode_step(std::string_view text, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t need;
    char32_t cp;
    // The second byte's range rules out overlong forms, surrogates and
    // points above U+10FFFF; the later ones are plain continuations.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1, cp = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2, cp = b0 & 0x0Fu;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3, cp = b0 & 0x07u;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {0xFFFD, 1, false};
    }
    std::size_t length = 1;
    for (std::size_t k = 0; k < need; ++k) {
        if (i + length >= text.size() || byte(i + length) < lo || byte(i + length) > hi) return {0xFFFD, length, false};
        cp = (cp << 6) | (byte(i + length) & 0x3Fu);
        lo = 0x80, hi = 0xBF;
        ++length;
    }
    return {cp, length, true};
}

std::size_t decode_one(std::string_view text, std::size_t i, char32_t& cp) {
    const Utf8Step step = decode_step(text, i);
    if (!step.valid) return 0;
    cp = step.code_point;
    return step.length;
}

bool is_valid_utf8(std::string_view text) {
    char32_t cp;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = decode_one(text, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::optional<std::u32string> decode_utf8(std::string_view text) {
    std::u32string out;
    char32_t cp;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = decode_one(text, i, cp);
        if (n == 0) return std::nullopt;
        out.push_back(cp);
        i += n;
    }
    return out;
}

std::u32string decode_utf8_lenient(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Step step = decode_step(text, i);
        out.push_back(step.code_point);
        i += step.length;
    }
    return out;
}

std::string_view cut_utf8(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

void append_utf8(std::string& out, char32_t cp) {
    auto put = [&](std::uint32_t v) { out.push_back(static_cast<char>(v)); };
    if (cp < 0x80) {
        put(cp);
    } else if (cp < 0x800) {
        put(0xC0 | (cp >> 6));
        put(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        put(0xE0 | (cp >> 12));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    } else {
        put(0xF0 | (cp >> 18));
        put(0x80 | ((cp >> 12) & 0x3F));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    }
}

std::string encode_utf8(std::u32string_view text) {
    std::string out;
    for (char32_t cp : text) append_utf8(out, cp);
    return out;
}

bool is_unicode_whitespace(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 ||
           cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
           cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string_view trim_unicode(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = 0;  // end of the last non-space code point seen
    bool seen = false;
    char32_t cp;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = decode_one(text, i, cp);
        if (n == 0) n = 1, cp = 0xFFFD;  // keep stray bytes, they are not space
        if (!is_unicode_whitespace(cp)) {
            if (!seen) begin = i, seen = true;
            end = i + n;
        }
        i += n;
    }
    return seen ? text.substr(begin, end - begin) : std::string_view{};
}

std::string to_lower_unicode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char32_t cp;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = decode_one(text, i, cp);
        if (n == 0) {
            out.push_back(text[i]);
            ++i;
            continue;
        }
        i += n;
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp));
            continue;
        }
        auto it = std::lower_bound(std::begin(kLowerMappings), std::end(kLowerMappings), cp,
                                   [](const LowerMapping& m, char32_t c) { return m.from < c; });
        if (it == std::end(kLowerMappings) || it->from != cp) {
            append_utf8(out, cp);
            continue;
        }
        for (char32_t low : it->to) {
            if (low != 0) append_utf8(out, low);
        }
    }
    return out;
}

std::size_t count_code_points(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::string hex_lower(std::span<const unsigned char> bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 0xF]);
    }
    return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    if (from.empty()) return std::string(text);
    std::size_t pos = 0;
    for (std::size_t hit; (hit = text.find(from, pos)) != std::string_view::npos;
         pos = hit + from.size()) {
        out.append(text, pos, hit - pos);
        out.append(to);
    }
    out.append(text, pos);
    return out;
}

std::string format_text(std::string_view pattern, const std::vector<std::string_view>& values) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' &&
            next < values.size()) {
            out.append(values[next++]);
            ++i;
        } else {
            out.push_back(pattern[i]);
        }
    }
    return out;
}

}  // namespace ondessa
