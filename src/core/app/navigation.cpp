#include "core/app/navigation.hpp"

#include "core/app/local_pages.hpp"
#include "core/server/url.hpp"

namespace ondessa {
namespace {

bool is_web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

}  // namespace

AddressClass classify_address(std::string_view address, const std::optional<std::string>& server_origin) {
    std::optional<Url> url = parse_url(address);
    if (!url) return AddressClass::other;
    if (url->scheme == kLocalScheme) return AddressClass::local;
    if (url->scheme == "about") return url->path == "blank" ? AddressClass::blank : AddressClass::other;
    // A blob: address belongs to the origin that made it (Url::origin reads
    // it); data: and other opaque origins are "null" and match nothing.
    if (server_origin && (is_web_scheme(url->scheme) || url->scheme == "blob") && url->origin() == *server_origin) {
        return AddressClass::server;
    }
    return AddressClass::other;
}

bool is_local_address(std::string_view address) {
    return classify_address(address, std::nullopt) == AddressClass::local;
}

bool is_server_address(std::string_view address, const std::optional<std::string>& server_origin) {
    return classify_address(address, server_origin) == AddressClass::server;
}

bool navigation_allowed(std::string_view address, const std::optional<std::string>& server_origin) {
    return classify_address(address, server_origin) != AddressClass::other;
}

bool popup_allowed(std::string_view address, const std::optional<std::string>& server_origin) {
    std::optional<Url> url = parse_url(address);
    return url && is_web_scheme(url->scheme) && is_server_address(address, server_origin);
}

bool has_external_prefix(std::string_view address) {
    for (std::string_view prefix : {"https://", "http://", "mailto:", "tel:"}) {
        if (address.starts_with(prefix)) return true;
    }
    return false;
}

NavigationVerdict decide_navigation(const ShellNavigation& n, const std::optional<std::string>& server_origin) {
    switch (classify_address(n.target, server_origin)) {
    case AddressClass::local:
    case AddressClass::blank: {
        // Nothing in the request says which document started it. A local
        // page holds no frames of other origins, and a spa page without them
        // can only be moved by its own origin.
        bool shown_trusted = is_local_address(n.shown) ||
                             (is_server_address(n.shown, server_origin) && !n.foreign_frames);
        return n.own_load || shown_trusted ? NavigationVerdict::proceed : NavigationVerdict::refuse;
    }
    case AddressClass::server:
        return NavigationVerdict::proceed;
    case AddressClass::other:
        break;
    }
    std::optional<Url> url = parse_url(n.target);
    if (url && (is_web_scheme(url->scheme) || url->scheme == "blob" || url->scheme == "data" ||
                (url->scheme == "about" && url->path == "srcdoc"))) {
        // Frames may show these; the top document's request is decided in
        // the web process, which knows which frame navigates.
        return NavigationVerdict::proceed;
    }
    return has_external_prefix(n.target) ? NavigationVerdict::refuse_and_offer : NavigationVerdict::refuse;
}

bool may_offer_externally(bool user_gesture, bool foreign_frames) { return user_gesture || !foreign_frames; }

bool is_top_document_request(std::string_view request, std::string_view page_address,
                             std::string_view redirected_from,
                             std::optional<std::string_view> fetch_destination) {
    if (fetch_destination && *fetch_destination != "document") return false;
    if (page_address.empty()) return false;
    return request == page_address || redirected_from == page_address;
}

NavigationVerdict decide_top_level_request(std::string_view target, std::optional<std::string_view> fetch_site,
                                           const std::optional<std::string>& server_origin) {
    switch (classify_address(target, server_origin)) {
    case AddressClass::local:
    case AddressClass::blank:
        return NavigationVerdict::proceed;  // the window shell decided these
    case AddressClass::server:
        // Only pages of the spa's own origin can make its blob: addresses.
        if (parse_url(target)->scheme == "blob") return NavigationVerdict::proceed;
        // The spa's pages (same origin) and the application itself (none)
        // move the top window to the spa; a page or frame of another origin
        // never does.
        if (fetch_site && (*fetch_site == "same-origin" || *fetch_site == "none")) return NavigationVerdict::proceed;
        return NavigationVerdict::refuse;
    case AddressClass::other:
        break;
    }
    return has_external_prefix(target) ? NavigationVerdict::refuse_and_offer : NavigationVerdict::refuse;
}

}  // namespace ondessa
