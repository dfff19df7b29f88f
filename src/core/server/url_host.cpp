#include "core/server/url_host.hpp"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/base/text.hpp"
#include "core/server/url_text.hpp"

namespace ondessa::url_detail {
namespace {

// ---------------------------------------------------------------------------
// Code points

bool is_all_ascii(std::u32string_view text) {
    return std::all_of(text.begin(), text.end(), [](char32_t c) { return c < 0x80; });
}

// ---------------------------------------------------------------------------
// Punycode (RFC 3492), for the labels libidn2 cannot hand back as we need.

constexpr std::uint32_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700;
constexpr std::uint32_t kInitialBias = 72, kInitialN = 128;
constexpr std::uint64_t kPunycodeLimit = 0x7FFFFFFF;

std::uint32_t adapt(std::uint64_t delta, std::uint64_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((kBase - kTmin) * kTmax) / 2) {
        delta /= kBase - kTmin;
        k += kBase;
    }
    return static_cast<std::uint32_t>(k + (kBase - kTmin + 1) * delta / (delta + kSkew));
}

std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
    if (k <= bias) return kTmin;
    if (k >= bias + kTmax) return kTmax;
    return k - bias;
}

char punycode_digit(std::uint64_t d) {
    return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
}

std::optional<std::u32string> punycode_decode(std::string_view input) {
    std::u32string out;
    std::size_t in = 0;
    if (auto dash = input.rfind('-'); dash != std::string_view::npos) {
        for (std::size_t k = 0; k < dash; ++k) out.push_back(static_cast<unsigned char>(input[k]));
        in = dash + 1;
    }
    std::uint64_t n = kInitialN, i = 0;
    std::uint32_t bias = kInitialBias;
    while (in < input.size()) {
        std::uint64_t old_i = i, w = 1;
        for (std::uint32_t k = kBase;; k += kBase) {
            if (in >= input.size()) return std::nullopt;
            char c = input[in++];
            std::uint64_t digit;
            if (c >= 'a' && c <= 'z') digit = static_cast<std::uint64_t>(c - 'a');
            else if (c >= 'A' && c <= 'Z') digit = static_cast<std::uint64_t>(c - 'A');
            else if (c >= '0' && c <= '9') digit = static_cast<std::uint64_t>(c - '0' + 26);
            else return std::nullopt;
            i += digit * w;
            if (i > kPunycodeLimit) return std::nullopt;
            std::uint32_t t = threshold(k, bias);
            if (digit < t) break;
            w *= kBase - t;
            if (w > kPunycodeLimit) return std::nullopt;
        }
        std::uint64_t length = out.size() + 1;
        bias = adapt(i - old_i, length, old_i == 0);
        n += i / length;
        i %= length;
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF) || n < 0x80) return std::nullopt;
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(i), static_cast<char32_t>(n));
        ++i;
    }
    return out;
}

std::string punycode_encode(std::u32string_view input) {
    std::string out;
    for (char32_t c : input)
        if (c < 0x80) out.push_back(static_cast<char>(c));
    const std::uint64_t basic = out.size();
    std::uint64_t handled = basic;
    if (basic > 0) out.push_back('-');
    std::uint64_t n = kInitialN, delta = 0;
    std::uint32_t bias = kInitialBias;
    while (handled < input.size()) {
        std::uint64_t m = 0x110000;
        for (char32_t c : input)
            if (c >= n && c < m) m = c;
        delta += (m - n) * (handled + 1);
        n = m;
        for (char32_t c : input) {
            if (c < n) ++delta;
            if (c != n) continue;
            std::uint64_t q = delta;
            for (std::uint32_t k = kBase;; k += kBase) {
                std::uint32_t t = threshold(k, bias);
                if (q < t) break;
                out.push_back(punycode_digit(t + (q - t) % (kBase - t)));
                q = (q - t) / (kBase - t);
            }
            out.push_back(punycode_digit(q));
            bias = adapt(delta, handled + 1, handled == basic);
            delta = 0;
            ++handled;
        }
        ++delta;
        ++n;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Domain to ASCII: UTS #46 non-transitional processing with the options the
// URL rules choose (no hyphen checks, no STD3 rules, no DNS length checks).
// libidn2 does the mapping, normalisation and label checks, one label at a
// time so that we can make up for where it differs from those options:
// hyphens, ASCII punctuation, encoded labels, trailing marks in the bidi
// rule (see each function below), and ASCII domains, which browsers only
// lower-case. STD3 rules are off simply by not asking for them.

bool starts_with_ace(std::string_view label) {
    return label.size() >= 4 && ascii_lowercase(label.substr(0, 4)) == "xn--";
}

struct IdnOutput {
    int rc;
    std::string text;
};

// libidn2's own re-check of the labels it produces would refuse the ASCII
// punctuation the URL rules allow; is_valid_ace_label does that job instead.
IdnOutput idn2_label(std::u32string_view label) {
    std::string utf8 = encode_utf8(label);
    char* out = nullptr;
    int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(utf8.c_str()),
                            reinterpret_cast<std::uint8_t**>(&out),
                            IDN2_NONTRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP);
    std::unique_ptr<char, void (*)(void*)> owned(out, idn2_free);
    return {rc, rc == IDN2_OK && out ? std::string(out) : std::string()};
}

bool is_combining_mark(char32_t c) {
    const char32_t one[] = {c};
    return idn2_label(std::u32string_view(one, 1)).rc == IDN2_LEADING_COMBINING;
}

// libidn2 lets a right-to-left label end in a neutral character followed by
// combining marks, which the bidi rule refuses: the marks do not count, so
// the mapped label without them must pass the bidi rule as well.
IdnOutput lookup_label(std::u32string_view label) {
    IdnOutput r = idn2_label(label);
    if (r.rc != IDN2_OK || !starts_with_ace(r.text)) return r;
    auto mapped = punycode_decode(std::string_view(r.text).substr(4));
    if (!mapped) return r;
    std::size_t end = mapped->size();
    while (end > 0 && is_combining_mark((*mapped)[end - 1])) --end;
    if (end == 0 || end == mapped->size()) return r;
    mapped->resize(end);
    // Only the bidi verdict counts here; a neutral stand-in keeps the
    // hyphen rules out of the way (see below).
    std::replace(mapped->begin(), mapped->end(), U'-', char32_t{0x00B7});
    if (idn2_label(*mapped).rc == IDN2_BIDI) return {IDN2_BIDI, ""};
    return r;
}

// libidn2 refuses hyphens at the start, at the end and in the third and
// fourth positions, which the URL rules allow. We hide the hyphens behind a
// stand-in that has the same effect on every other check (bidi class ON
// acts as the hyphen's ES does in the bidi rules; no compositions, no
// joining) and put them back in the result.
std::optional<std::string> label_with_hyphens_to_ascii(std::u32string_view label) {
    constexpr char32_t kStandIns[] = {0x00B7, 0x30FB, 0x0375};
    for (char32_t stand_in : kStandIns) {
        if (label.find(stand_in) != std::u32string_view::npos) continue;
        std::u32string hidden(label);
        std::size_t hyphens = 0;
        for (char32_t& c : hidden) {
            // Fullwidth and small hyphen-minus map to "-" themselves.
            if (c == '-' || c == 0xFF0D || c == 0xFE63) {
                c = stand_in;
                ++hyphens;
            }
        }
        IdnOutput r = lookup_label(hidden);
        if (r.rc != IDN2_OK || !starts_with_ace(r.text)) return std::nullopt;
        auto decoded = punycode_decode(std::string_view(r.text).substr(4));
        if (!decoded) return std::nullopt;
        // Another character may have mapped to the stand-in; try the next one.
        if (static_cast<std::size_t>(std::count(decoded->begin(), decoded->end(), stand_in)) !=
            hyphens)
            continue;
        std::replace(decoded->begin(), decoded->end(), stand_in, U'-');
        if (is_all_ascii(*decoded)) return encode_utf8(*decoded);
        return "xn--" + punycode_encode(*decoded);
    }
    return std::nullopt;
}

// Mapping, normalisation and the label checks, for one non-ASCII label.
std::optional<std::string> map_label(std::u32string_view label) {
    IdnOutput r = lookup_label(label);
    if (r.rc == IDN2_OK) return r.text;
    if (r.rc == IDN2_HYPHEN_STARTEND || r.rc == IDN2_2HYPHEN) {
        return label_with_hyphens_to_ascii(label);
    }
    return std::nullopt;
}

// An "xn--" label is valid only when it decodes to a non-ASCII label that
// does not look encoded itself, and that mapping leaves unchanged and the
// checks accept.
bool is_valid_ace_label(std::string_view label) {
    auto decoded = punycode_decode(label.substr(4));
    if (!decoded || is_all_ascii(*decoded) || starts_with_ace(encode_utf8(*decoded))) return false;
    auto again = map_label(*decoded);
    return again && *again == label;
}

std::optional<std::string> unicode_label_to_ascii(std::u32string_view label) {
    auto ascii = map_label(label);
    // Mapping may give an "xn--" label of its own (from fullwidth letters,
    // say), and that one must be valid too.
    if (!ascii || (starts_with_ace(*ascii) && !is_valid_ace_label(*ascii))) return std::nullopt;
    return ascii;
}

std::optional<std::string> domain_to_ascii(std::u32string domain) {
    std::string result;
    if (is_all_ascii(domain)) {
        // An ASCII domain is only lower-cased: browsers keep even "xn--"
        // labels that do not decode, as too many sites use them.
        result = ascii_lowercase(encode_utf8(domain));
    } else {
        // libidn2 reads C strings; U+0000 would end the label early, and it
        // is refused below in any case.
        if (domain.find(U'\0') != std::u32string::npos) return std::nullopt;
        // The three full stops that map to "." separate labels too.
        for (char32_t& c : domain) {
            if (c == 0x3002 || c == 0xFF0E || c == 0xFF61) c = '.';
        }
        std::size_t start = 0;
        while (true) {
            std::size_t dot = std::min(domain.find(U'.', start), domain.size());
            std::u32string_view label = std::u32string_view(domain).substr(start, dot - start);
            std::optional<std::string> ascii;
            if (label.empty()) {
                ascii = std::string();
            } else if (is_all_ascii(label)) {
                std::string lower = ascii_lowercase(encode_utf8(label));
                if (!starts_with_ace(lower) || is_valid_ace_label(lower)) ascii = lower;
            } else {
                ascii = unicode_label_to_ascii(label);
            }
            if (!ascii) return std::nullopt;
            result += *ascii;
            if (dot == domain.size()) break;
            result.push_back('.');
            start = dot + 1;
        }
    }
    if (result.empty()) return std::nullopt;
    for (char c : result) {
        if (is_forbidden_domain_char(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return result;
}

// ---------------------------------------------------------------------------
// IPv4

std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// Values are capped well above 2^32 so that huge parts still fail later.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    std::uint64_t radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        part.remove_prefix(2);
        radix = 16;
    } else if (part.size() >= 2 && part[0] == '0') {
        part.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : part) {
        std::uint64_t digit;
        if (radix == 16 && is_ascii_hex(c)) digit = static_cast<std::uint64_t>(hex_value(c));
        else if (radix == 10 && is_ascii_digit(c)) digit = static_cast<std::uint64_t>(c - '0');
        else if (radix == 8 && c >= '0' && c <= '7') digit = static_cast<std::uint64_t>(c - '0');
        else return std::nullopt;
        value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
    }
    return value;
}

bool ends_in_a_number(std::string_view host) {
    std::vector<std::string_view> parts = split_dots(host);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
    return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
    std::vector<std::string_view> parts = split_dots(host);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t k = 0; k + 1 < numbers.size(); ++k) {
        if (numbers[k] > 255) return std::nullopt;
    }
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t k = 0; k + 1 < numbers.size(); ++k) {
        address += numbers[k] << (8 * (3 - k));
    }
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift > 0) out.push_back('.');
    }
    return out;
}

// ---------------------------------------------------------------------------
// IPv6

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
    std::array<std::uint32_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    auto at = [&](std::size_t k) { return k < input.size() ? static_cast<int>(input[k]) : -1; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (at(p) != -1) {
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            if (compress) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        std::uint32_t value = 0;
        std::size_t length = 0;
        while (length < 4 && is_ascii_hex(at(p))) {
            value = value * 16 + static_cast<std::uint32_t>(hex_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            // An IPv4 address in the last two pieces.
            if (length == 0) return std::nullopt;
            p -= length;
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at(p) != -1) {
                std::optional<std::uint32_t> v4;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) ++p;
                    else return std::nullopt;
                }
                if (!is_ascii_digit(at(p))) return std::nullopt;
                while (is_ascii_digit(at(p))) {
                    auto digit = static_cast<std::uint32_t>(at(p) - '0');
                    if (!v4) v4 = digit;
                    else if (*v4 == 0) return std::nullopt;
                    else v4 = *v4 * 10 + digit;
                    if (*v4 > 255) return std::nullopt;
                    ++p;
                }
                address[piece] = address[piece] * 0x100 + *v4;
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        } else if (at(p) == ':') {
            ++p;
            if (at(p) == -1) return std::nullopt;
        } else if (at(p) != -1) {
            return std::nullopt;
        }
        address[piece] = value;
        ++piece;
    }
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    std::array<std::uint16_t, 8> out{};
    for (std::size_t k = 0; k < 8; ++k) out[k] = static_cast<std::uint16_t>(address[k]);
    return out;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces becomes "::".
    std::optional<std::size_t> compress;
    std::size_t best = 1;
    for (std::size_t k = 0; k < 8;) {
        if (address[k] != 0) {
            ++k;
            continue;
        }
        std::size_t end = k;
        while (end < 8 && address[end] == 0) ++end;
        if (end - k > best) {
            best = end - k;
            compress = k;
        }
        k = end;
    }
    std::string out = "[";
    bool ignore_zero = false;
    constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t k = 0; k < 8; ++k) {
        if (ignore_zero && address[k] == 0) continue;
        ignore_zero = false;
        if (compress == k) {
            out += k == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        std::string piece;
        std::uint16_t v = address[k];
        do {
            piece.insert(piece.begin(), kHex[v & 0xF]);
            v = static_cast<std::uint16_t>(v >> 4);
        } while (v != 0);
        out += piece;
        if (k != 7) out.push_back(':');
    }
    out.push_back(']');
    return out;
}

}  // namespace

std::optional<std::string> parse_host(std::string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return std::nullopt;
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::nullopt;
        return serialize_ipv6(*address);
    }
    if (!special) {
        for (char c : input) {
            if (is_forbidden_host_char(static_cast<unsigned char>(c))) return std::nullopt;
        }
        std::string out;
        for (char c : input) append_encoded(out, c, EncodeSet::C0Control);
        return out;
    }
    auto ascii = domain_to_ascii(decode_utf8_lenient(percent_decode(input)));
    if (!ascii) return std::nullopt;
    if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

}  // namespace ondessa::url_detail
