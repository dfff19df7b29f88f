#pragma once
// Absolute URLs read the way browsers read them (the WHATWG URL rules), so
// that the addresses we save, compare and navigate to agree with what the web
// view does with the same text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ondessa {

struct Url {
    std::string scheme;    // lower case, without the ":"
    std::string username;  // percent-encoded
    std::string password;  // percent-encoded
    // Serialised host: an ASCII (punycode) domain, dotted IPv4, "[...]" IPv6,
    // or the percent-encoded opaque host of other schemes. Absent when the
    // URL has no host at all; empty for "file:///x".
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;  // absent when not given or the scheme's default
    std::string path;                   // serialised, e.g. "/a/b" or an opaque path
    std::optional<std::string> query;     // without the "?"
    std::optional<std::string> fragment;  // without the "#"

    // http, https, ws, wss, ftp and file.
    bool special() const;

    // The serialised origin: "https://spa1.example", "http://[::1]:8080", or
    // "null" when the origin is opaque (file, and schemes that are not
    // special, apart from blob URLs of an http(s) page).
    std::string origin() const;

    std::string href() const;
};

// Parses an absolute URL (there is no base URL); nullopt when a browser would
// refuse it.
std::optional<Url> parse_url(std::string_view input);

bool is_special_scheme(std::string_view scheme);

// Port a special scheme uses when none is given.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace ondessa
