#pragma once
// Who may call which command: the static set of the application's own pages
// and the capabilities granted at run time to spa-server origins.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondessa {

// "allow-desktop-information", "deny-desktop-information"
std::string allow_permission(std::string_view command);
std::string deny_permission(std::string_view command);

struct Capability {
    std::string identifier;
    std::string description;
    std::vector<std::string> remote_patterns;  // addresses of server pages it covers
    bool local = false;                        // also covers the local pages
    std::vector<std::string> windows;          // window-label patterns
    std::vector<std::string> webviews;
    std::vector<std::string> permissions;
};

// The static set, compiled in: local pages, every window, every command but offline_wipe.
Capability local_pages_capability();
// "may-chu-spa-{number}" for the origin's pages (and the local ones).
Capability server_origin_capability(std::string_view origin, std::size_t number);

// Who is calling: the window whose page made the call, and the address of
// the document that made it, as that document was created (never what the
// window shows by the time the call arrives).
struct Caller {
    std::string window_label;
    std::string page_address;  // empty when unknown: then no page test passes
};

// '*' matches any run of characters, everything else itself.
bool pattern_matches(std::string_view pattern, std::string_view text);

// The permission data. The granted origins and their capabilities share one
// lock, so an origin is recorded at most once even when two grants race.
class AccessControl {
public:
    AccessControl();

    // Idempotent per origin (exact text). An origin that would widen its
    // pattern beyond itself is refused and not recorded.
    void grant_origin(std::string_view origin);
    std::vector<std::string> granted_origins() const;
    std::vector<Capability> capabilities() const;

    // nullopt when allowed, else "Command {} not allowed by ACL".
    std::optional<std::string> refusal(std::string_view command, const Caller& caller) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> origins_;
    std::vector<Capability> capabilities_;  // the static set first
};

}  // namespace ondessa
