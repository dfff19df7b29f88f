#include "core/base/json_scan.hpp"

#include <cstdint>

#include "core/base/text.hpp"

namespace ondessa {
namespace {

bool is_json_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

std::size_t skip_space(std::string_view t, std::size_t i) {
    while (i < t.size() && is_json_space(t[i])) ++i;
    return i;
}

// t[i] is the opening quote; returns the index after the closing one.
std::size_t skip_string(std::string_view t, std::size_t i) {
    for (std::size_t from = i + 1;;) {
        std::size_t quote = t.find('"', from);
        if (quote == kJsonScanFailed) return kJsonScanFailed;
        std::size_t backslashes = 0;
        while (quote - backslashes > i + 1 && t[quote - backslashes - 1] == '\\') ++backslashes;
        if (backslashes % 2 == 0) return quote + 1;
        from = quote + 1;
    }
}

}  // namespace

std::size_t json_value_end(std::string_view t, std::size_t i) {
    if (i >= t.size()) return kJsonScanFailed;
    char c = t[i];
    if (c == '"') return skip_string(t, i);
    if (c == '{' || c == '[') {
        int depth = 0;
        while (i < t.size()) {
            char d = t[i];
            if (d == '"') {
                i = skip_string(t, i);
                if (i == kJsonScanFailed) return kJsonScanFailed;
                continue;
            }
            if (d == '{' || d == '[') ++depth;
            if (d == '}' || d == ']') {
                if (--depth == 0) return i + 1;
            }
            ++i;
        }
        return kJsonScanFailed;
    }
    while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && !is_json_space(t[i])) ++i;
    return i;
}

std::size_t walk_json_object(std::string_view t, std::size_t at, const JsonMemberVisitor& visit) {
    std::size_t i = skip_space(t, at);
    if (i >= t.size() || t[i] != '{') return kJsonScanFailed;
    i = skip_space(t, i + 1);
    if (i < t.size() && t[i] == '}') return i + 1;
    while (i < t.size() && t[i] == '"') {
        std::size_t key_end = skip_string(t, i);
        if (key_end == kJsonScanFailed) return kJsonScanFailed;
        std::string_view raw_key = t.substr(i + 1, key_end - i - 2);
        i = skip_space(t, key_end);
        if (i >= t.size() || t[i] != ':') return kJsonScanFailed;
        std::size_t value_end = visit(raw_key, skip_space(t, i + 1));
        if (value_end == kJsonScanFailed) return kJsonScanFailed;
        i = skip_space(t, value_end);
        if (i < t.size() && t[i] == '}') return i + 1;
        if (i >= t.size() || t[i] != ',') return kJsonScanFailed;
        i = skip_space(t, i + 1);
    }
    return kJsonScanFailed;
}

void append_ascii_json(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    auto escape = [&](std::uint32_t unit) {
        char e[6] = {'\\', 'u', hex[(unit >> 12) & 0xf], hex[(unit >> 8) & 0xf], hex[(unit >> 4) & 0xf],
                     hex[unit & 0xf]};
        out.append(e, sizeof e);
    };
    std::size_t i = 0;
    while (i < text.size()) {
        // Runs of ASCII are copied whole.
        const std::size_t run = i;
        while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
        out.append(text, run, i - run);
        if (i == text.size()) break;
        char32_t point = 0;
        const std::size_t length = decode_one(text, i, point);
        if (length == 0) {
            escape(0xfffd);
            ++i;  // resynchronise on the next byte
            continue;
        }
        i += length;
        if (point > 0xffff) {
            point -= 0x10000;
            escape(0xd800 + (point >> 10));
            escape(0xdc00 + (point & 0x3ff));
        } else {
            escape(point);
        }
    }
}

}  // namespace ondessa
