#pragma once
// Who may call which command: the application's own pages and the origins
// granted at run time to spa servers, read against the command table.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/command_table.hpp"

namespace ondessa {

// Who is calling: the window whose page made the call, and the address of
// the document that made it, as that document was created (never what the
// window shows by the time the call arrives).
struct Caller {
    std::string window_label;
    std::string page_address;  // empty when unknown: then neither own nor granted
};

// What the calling rule knows of a caller.
struct CallerStanding {
    bool own_page = false;        // a page of the local origin
    bool granted_server = false;  // a page of an origin granted to a spa server
    bool any_grant = false;       // some origin has been granted
};

// The calling rule, whole: nullopt when the command may be called, else the
// exact text the page receives. `entry` is the command's row of the table,
// nullptr when the table has no such name.
std::optional<std::string> call_refusal(std::string_view command, const CommandSpec* entry,
                                        const CallerStanding& caller);

// The granted origins, under one lock, so an origin is recorded at most once
// even when two grants race.
class AccessControl {
public:
    // Idempotent per origin (exact text). An origin that would widen its
    // pages beyond itself is refused and not recorded.
    void grant_origin(std::string_view origin);
    std::vector<std::string> granted_origins() const;

    // call_refusal for this caller, as the granted origins stand now.
    std::optional<std::string> refusal(std::string_view command, const Caller& caller) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> origins_;
};

}  // namespace ondessa
