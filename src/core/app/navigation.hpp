#pragma once
// Where pages may take a window, and which addresses go to the desktop's own
// handlers. Pure rules: the window shell applies them where it learns of a
// navigation (before the web process asks for anything), the web process
// extension where it is about to send the top document's request.

#include <optional>
#include <string>
#include <string_view>

namespace ondessa {

// An address as a top-level navigation target.
enum class AddressClass {
    local,   // the embedded pages
    server,  // the saved spa server's origin; a blob: address of that origin too
    blank,   // about:blank
    other,   // everything else: other sites, data:, javascript:, mail and phone addresses, ...
};
AddressClass classify_address(std::string_view address, const std::optional<std::string>& server_origin);

bool is_local_address(std::string_view address);
bool is_server_address(std::string_view address, const std::optional<std::string>& server_origin);

// A window may show only local and spa-server pages (and a pop-up starts blank).
bool navigation_allowed(std::string_view address, const std::optional<std::string>& server_origin);
// Only pages of the spa server get windows of their own.
bool popup_allowed(std::string_view address, const std::optional<std::string>& server_origin);

// The https, http, mailto and tel addresses the desktop's handlers open.
bool has_external_prefix(std::string_view address);

// A navigation as the window shell sees it: it does not know which frame of
// the page starts it, nor which document asked, only what the window shows.
struct ShellNavigation {
    std::string_view target;
    std::string_view shown;       // the window's committed document; empty before the first one
    bool foreign_frames = false;  // that document holds, or held, a frame of another origin
    bool own_load = false;        // the shell itself asked for this address
};

enum class NavigationVerdict {
    proceed,
    refuse,           // the page stays where it is
    refuse_and_offer  // and the address may go to the desktop's handler
};

// Decided before the web process requests anything. Web, blob: and data:
// addresses may be a frame's own business: they go on to the top-level
// decision below, which only the web process can take.
NavigationVerdict decide_navigation(const ShellNavigation& navigation,
                                    const std::optional<std::string>& server_origin);

// A frame's request for a window or a mail program reaches the desktop only
// from a user gesture; a page without frames of other origins keeps what
// its own scripts could always do.
bool may_offer_externally(bool user_gesture, bool foreign_frames);

// Whether a request the web process is about to send is the main frame's own
// document. WebKit names the page's main-frame address (`page_address`)
// before it requests it; `fetch_destination` is the Sec-Fetch-Dest the engine
// adds for secure targets ("document" for a top-level document, "iframe",
// "image", "empty" ...), nullopt when it added none.
bool is_top_document_request(std::string_view request, std::string_view page_address,
                             std::string_view redirected_from,
                             std::optional<std::string_view> fetch_destination);

// The top document's request, about to leave the web process: `fetch_site`
// is the engine's Sec-Fetch-Site, which compares the origin of the document
// that started the navigation with the target ("none" when the application
// itself loads it); nullopt when it added none.
NavigationVerdict decide_top_level_request(std::string_view target, std::optional<std::string_view> fetch_site,
                                           const std::optional<std::string>& server_origin);

}  // namespace ondessa
