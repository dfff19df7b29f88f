#include "core/app/access_control.hpp"

#include <algorithm>

#include "core/app/local_pages.hpp"

namespace ondessa {
namespace {

constexpr std::string_view kSettingsPageTestMessage = "Chỉ đổi được trong cửa sổ Cài đặt ứng dụng.";
constexpr std::string_view kOwnPageTestMessage = "Chỉ dùng trong trang của ứng dụng.";

// An origin is scheme "://" host [":" port]; nothing that an address would
// read as more than that.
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

// A page of the origin: its address goes on with the path's slash, so
// neither another port nor a longer host name passes.
bool is_page_of(std::string_view address, std::string_view origin) {
    return address.size() > origin.size() && address.substr(0, origin.size()) == origin &&
           address[origin.size()] == '/';
}

bool granted(const CommandSpec& entry, const CallerStanding& caller) {
    switch (entry.callers) {
    case Callers::own_pages: return caller.own_page;
    case Callers::own_and_server: return caller.own_page || caller.granted_server;
    case Callers::server_grant: return caller.own_page ? caller.any_grant : caller.granted_server;
    }
    return false;
}

}  // namespace

std::optional<std::string> call_refusal(std::string_view command, const CommandSpec* entry,
                                        const CallerStanding& caller) {
    if (entry == nullptr || !granted(*entry, caller)) {
        return "Command " + std::string(command) + " not allowed by ACL";
    }
    if (entry->page_test == PageTest::none || caller.own_page) return std::nullopt;
    return std::string(entry->page_test == PageTest::settings_page ? kSettingsPageTestMessage : kOwnPageTestMessage);
}

void AccessControl::grant_origin(std::string_view origin) {
    std::lock_guard lock(mutex_);
    if (std::find(origins_.begin(), origins_.end(), origin) != origins_.end()) return;
    if (!is_plain_origin(origin)) return;
    origins_.emplace_back(origin);
}

std::vector<std::string> AccessControl::granted_origins() const {
    std::lock_guard lock(mutex_);
    return origins_;
}

std::optional<std::string> AccessControl::refusal(std::string_view command, const Caller& caller) const {
    CallerStanding standing;
    standing.own_page = is_local_page(caller.page_address);
    {
        std::lock_guard lock(mutex_);
        standing.any_grant = !origins_.empty();
        standing.granted_server = std::any_of(origins_.begin(), origins_.end(), [&](const std::string& origin) {
            return is_page_of(caller.page_address, origin);
        });
    }
    return call_refusal(command, find_command(command), standing);
}

}  // namespace ondessa
