#include "core/app/access_control.hpp"

#include <algorithm>

#include "core/app/command_table.hpp"
#include "core/app/local_pages.hpp"
#include "core/base/text.hpp"

namespace ondessa {
namespace {

std::string hyphenated(std::string_view command) { return replace_all(command, "_", "-"); }

bool any_matches(const std::vector<std::string>& patterns, std::string_view text) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& p) { return pattern_matches(p, text); });
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// An origin is scheme "://" host [":" port]; nothing that a pattern or an
// address would read as more than that.
bool is_plain_origin(std::string_view origin) {
    std::size_t sep = origin.find("://");
    if (sep == std::string_view::npos) return false;
    auto plain = [](std::string_view part) {
        return !part.empty() && std::none_of(part.begin(), part.end(), [](char c) {
            return c == '*' || c == '/' || c == '?' || c == '#' || c == '@' || c == '\\' ||
                   static_cast<unsigned char>(c) <= ' ';
        });
    };
    return plain(origin.substr(0, sep)) && plain(origin.substr(sep + 3));
}

}  // namespace

std::string allow_permission(std::string_view command) { return "allow-" + hyphenated(command); }
std::string deny_permission(std::string_view command) { return "deny-" + hyphenated(command); }

Capability local_pages_capability() {
    Capability c;
    c.identifier = "trang-cua-ung-dung";
    c.local = true;
    c.windows = {"*"};
    for (const CommandSpec& command : command_table()) {
        if (command.local) c.permissions.push_back(allow_permission(command.name));
    }
    return c;
}

Capability server_origin_capability(std::string_view origin, std::size_t number) {
    Capability c;
    c.identifier = "may-chu-spa-" + std::to_string(number);
    c.remote_patterns = {std::string(origin) + "/*"};
    c.local = true;
    c.windows = {"*"};
    c.webviews = {"*"};
    for (std::string_view command : server_commands()) {
        c.permissions.push_back(allow_permission(command));
    }
    return c;
}

bool pattern_matches(std::string_view pattern, std::string_view text) {
    // Iterative glob with backtracking to the last star.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p, ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

AccessControl::AccessControl() { capabilities_.push_back(local_pages_capability()); }

void AccessControl::grant_origin(std::string_view origin) {
    std::lock_guard lock(mutex_);
    if (contains(origins_, origin)) return;
    if (!is_plain_origin(origin)) return;
    capabilities_.push_back(server_origin_capability(origin, origins_.size() + 1));
    origins_.emplace_back(origin);
}

std::vector<std::string> AccessControl::granted_origins() const {
    std::lock_guard lock(mutex_);
    return origins_;
}

std::vector<Capability> AccessControl::capabilities() const {
    std::lock_guard lock(mutex_);
    return capabilities_;
}

std::optional<std::string> AccessControl::refusal(std::string_view command,
                                                  const Caller& caller) const {
    const bool local = is_local_page(caller.page_address);
    const std::string allow = allow_permission(command);
    const std::string deny = deny_permission(command);
    bool allowed = false;
    bool denied = false;
    {
        std::lock_guard lock(mutex_);
        for (const Capability& c : capabilities_) {
            bool covers = local ? c.local : any_matches(c.remote_patterns, caller.page_address);
            if (!covers || !any_matches(c.windows, caller.window_label)) continue;
            allowed = allowed || contains(c.permissions, allow);
            denied = denied || contains(c.permissions, deny);
        }
    }
    if (allowed && !denied && find_command(command) != nullptr) return std::nullopt;
    return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace ondessa
