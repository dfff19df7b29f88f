#include "core/server/url.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/base/text.hpp"
#include "core/server/url_host.hpp"
#include "core/server/url_text.hpp"

namespace ondessa {
namespace {

using namespace url_detail;

// ---------------------------------------------------------------------------
// The parser

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_single_dot(std::string_view s) { return s == "." || ascii_lowercase(s) == "%2e"; }

bool is_double_dot(std::string_view s) {
    std::string lower = ascii_lowercase(s);
    return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// Leading and trailing C0 controls and spaces go; tabs and newlines go
// everywhere; ill-formed UTF-8 becomes U+FFFD as it would from a page.
std::string prepare_input(std::string_view raw) {
    std::size_t begin = 0, end = raw.size();
    while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
    std::string trimmed;
    for (char c : raw.substr(begin, end - begin)) {
        if (c != '\t' && c != '\n' && c != '\r') trimmed.push_back(c);
    }
    if (is_valid_utf8(trimmed)) return trimmed;
    return encode_utf8(decode_utf8_lenient(trimmed));
}

enum class State {
    SchemeStart,
    Scheme,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    PathOrAuthority,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

constexpr int kEof = -1;

}  // namespace

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool Url::special() const { return is_special_scheme(scheme); }

std::string Url::origin() const {
    if (scheme == "blob") {
        // A blob URL belongs to the page that made it.
        auto inner = parse_url(path);
        if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
        return "null";
    }
    if (scheme == "file" || !special() || !host) return "null";
    std::string out = scheme + "://" + *host;
    if (port) out += ":" + std::to_string(*port);
    return out;
}

std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    } else if (path.starts_with("//")) {
        // Keeps "//" in the path from being read back as a host.
        out += "/.";
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::optional<Url> parse_url(std::string_view raw) {
    const std::string input = prepare_input(raw);
    const auto length = static_cast<std::ptrdiff_t>(input.size());

    Url url;
    std::vector<std::string> segments;
    bool opaque_path = false;
    bool special = false;
    State state = State::SchemeStart;
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;

    for (std::ptrdiff_t p = 0;; ++p) {
        const int c = p < length ? static_cast<unsigned char>(input[p]) : kEof;
        const auto next_is = [&](char ch) { return p + 1 < length && input[p + 1] == ch; };
        const bool slash = c == '/' || (special && c == '\\');
        switch (state) {
            case State::SchemeStart:
                if (!is_ascii_alpha(c)) return std::nullopt;  // no scheme, and no base
                buffer.push_back(ascii_lower(static_cast<char>(c)));
                state = State::Scheme;
                break;

            case State::Scheme:
                if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer.push_back(ascii_lower(static_cast<char>(c)));
                } else if (c == ':') {
                    url.scheme = std::move(buffer);
                    buffer.clear();
                    special = is_special_scheme(url.scheme);
                    if (url.scheme == "file") {
                        state = State::File;
                    } else if (special) {
                        state = State::SpecialAuthoritySlashes;
                    } else if (next_is('/')) {
                        state = State::PathOrAuthority;
                        ++p;
                    } else {
                        opaque_path = true;
                        state = State::OpaquePath;
                    }
                } else {
                    return std::nullopt;
                }
                break;

            case State::SpecialAuthoritySlashes:
                state = State::SpecialAuthorityIgnoreSlashes;
                if (c == '/' && next_is('/')) ++p;
                else --p;
                break;

            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state = State::Authority;
                    --p;
                }
                break;

            case State::PathOrAuthority:
                if (c == '/') {
                    state = State::Authority;
                } else {
                    state = State::Path;
                    --p;
                }
                break;

            case State::Authority:
                if (c == '@') {
                    // Only the last "@" ends the user information.
                    if (at_sign_seen) buffer.insert(0, "%40");
                    at_sign_seen = true;
                    for (char ch : buffer) {
                        if (ch == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        append_encoded(password_token_seen ? url.password : url.username, ch,
                                       EncodeSet::Userinfo);
                    }
                    buffer.clear();
                } else if (c == kEof || slash || c == '?' || c == '#') {
                    if (at_sign_seen && buffer.empty()) return std::nullopt;
                    p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::Host;
                } else {
                    buffer.push_back(static_cast<char>(c));
                }
                break;

            case State::Host:
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return std::nullopt;
                    url.host = parse_host(buffer, special);
                    if (!url.host) return std::nullopt;
                    buffer.clear();
                    state = State::Port;
                } else if (c == kEof || slash || c == '?' || c == '#') {
                    --p;
                    if (special && buffer.empty()) return std::nullopt;
                    url.host = parse_host(buffer, special);
                    if (!url.host) return std::nullopt;
                    buffer.clear();
                    state = State::PathStart;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer.push_back(static_cast<char>(c));
                }
                break;

            case State::Port:
                if (is_ascii_digit(c)) {
                    buffer.push_back(static_cast<char>(c));
                } else if (c == kEof || slash || c == '?' || c == '#') {
                    if (!buffer.empty()) {
                        std::uint32_t value = 0;
                        for (char d : buffer) {
                            value = value * 10 + static_cast<std::uint32_t>(d - '0');
                            if (value > 65535) return std::nullopt;
                        }
                        auto port = static_cast<std::uint16_t>(value);
                        if (default_port(url.scheme) == port) url.port.reset();
                        else url.port = port;
                        buffer.clear();
                    }
                    state = State::PathStart;
                    --p;
                } else {
                    return std::nullopt;
                }
                break;

            case State::File:
                url.host = "";
                if (c == '/' || c == '\\') {
                    state = State::FileSlash;
                } else {
                    state = State::Path;
                    --p;
                }
                break;

            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state = State::FileHost;
                } else {
                    state = State::Path;
                    --p;
                }
                break;

            case State::FileHost:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --p;
                    if (is_windows_drive_letter(buffer)) {
                        // "file://C:/x": the drive letter starts the path.
                        state = State::Path;
                    } else {
                        if (buffer.empty()) {
                            url.host = "";
                        } else {
                            url.host = parse_host(buffer, true);
                            if (!url.host) return std::nullopt;
                            if (*url.host == "localhost") url.host = "";
                        }
                        buffer.clear();
                        state = State::PathStart;
                    }
                } else {
                    buffer.push_back(static_cast<char>(c));
                }
                break;

            case State::PathStart:
                if (special) {
                    state = State::Path;
                    if (c != '/' && c != '\\') --p;
                } else if (c == '?') {
                    url.query = "";
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::Fragment;
                } else if (c != kEof) {
                    state = State::Path;
                    if (c != '/') --p;
                }
                break;

            case State::Path:
                if (c == kEof || slash || c == '?' || c == '#') {
                    if (is_double_dot(buffer)) {
                        bool keep_drive = url.scheme == "file" && segments.size() == 1 &&
                                          is_windows_drive_letter(segments[0]) &&
                                          segments[0][1] == ':';
                        if (!segments.empty() && !keep_drive) segments.pop_back();
                        if (!slash) segments.emplace_back();
                    } else if (is_single_dot(buffer)) {
                        if (!slash) segments.emplace_back();
                    } else {
                        if (url.scheme == "file" && segments.empty() &&
                            is_windows_drive_letter(buffer))
                            buffer[1] = ':';
                        segments.push_back(buffer);
                    }
                    buffer.clear();
                    if (c == '?') {
                        url.query = "";
                        state = State::Query;
                    } else if (c == '#') {
                        url.fragment = "";
                        state = State::Fragment;
                    }
                } else {
                    append_encoded(buffer, static_cast<char>(c), EncodeSet::Path);
                }
                break;

            case State::OpaquePath:
                if (c == '?') {
                    url.query = "";
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::Fragment;
                } else if (c == ' ') {
                    url.path += next_is('?') || next_is('#') ? "%20" : " ";
                } else if (c != kEof) {
                    append_encoded(url.path, static_cast<char>(c), EncodeSet::C0Control);
                }
                break;

            case State::Query:
                if (c == '#') {
                    url.fragment = "";
                    state = State::Fragment;
                } else if (c != kEof) {
                    append_encoded(*url.query, static_cast<char>(c),
                                   special ? EncodeSet::SpecialQuery : EncodeSet::Query);
                }
                break;

            case State::Fragment:
                if (c != kEof) append_encoded(*url.fragment, static_cast<char>(c), EncodeSet::Fragment);
                break;
        }
        if (p >= length) break;
    }

    if (!opaque_path) {
        for (const std::string& segment : segments) url.path += "/" + segment;
    }
    return url;
}

}  // namespace ondessa
