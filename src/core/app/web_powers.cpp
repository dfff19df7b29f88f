#include "core/app/web_powers.hpp"

#include "core/base/text.hpp"

#include "core/app/navigation.hpp"
#include "core/server/url.hpp"

namespace ondessa {

bool download_allowed(std::string_view download_address, std::string_view shown,
                      const std::optional<std::string>& server_origin) {
    return is_server_address(download_address, server_origin) && is_server_address(shown, server_origin);
}

bool authentication_allowed(std::string_view challenge_origin, bool for_proxy,
                            const std::optional<std::string>& server_origin) {
    if (for_proxy || !server_origin) return false;
    std::optional<Url> url = parse_url(std::string(challenge_origin) + "/");
    return url && (url->scheme == "https" || url->scheme == "http") && url->origin() == *server_origin;
}

bool popup_may_open(bool user_gesture, bool foreign_frames, std::size_t open_popups) {
    return open_popups < kMaxOpenPopups && (user_gesture || !foreign_frames);
}

bool file_chooser_allowed(std::string_view shown, bool foreign_frames,
                          const std::optional<std::string>& server_origin) {
    if (foreign_frames) return false;
    return is_server_address(shown, server_origin) || is_local_address(shown);
}

std::string script_dialog_heading(std::string_view shown, bool foreign_frames,
                                  const std::optional<std::string>& server_origin) {
    if (is_local_address(shown) && !foreign_frames) return "";
    std::optional<Url> url = parse_url(shown);
    const std::string host = url && url->host ? *url->host : "";
    if (foreign_frames) {
        return "Trang " + (host.empty() ? std::string("web") : host) +
               " hoặc một trang khác nằm trong nó cho biết:";
    }
    if (is_server_address(shown, server_origin)) return "Trang " + host + " cho biết:";
    return "Một trang web cho biết:";
}

std::string download_file_name(std::string_view suggested) {
    // The last part of a path in either form.
    const std::size_t slash = suggested.find_last_of("/\\");
    if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
    std::string name;
    for (char c : suggested) {
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) name.push_back(c);
    }
    // Leading dots would hide it, or make it "." or "..".
    while (!name.empty() && (name.front() == '.' || name.front() == ' ')) name.erase(0, 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name.empty()) return "tai-ve";
    // A file name holds at most 255 bytes: a long one is cut before its
    // extension, at the start of a character.
    constexpr std::size_t kMaxBytes = 200;
    if (name.size() > kMaxBytes) {
        const std::size_t dot = name.rfind('.');
        std::string extension = dot != std::string::npos && name.size() - dot <= 16 ? name.substr(dot) : "";
        name = std::string(cut_utf8(name, kMaxBytes - extension.size())) + extension;
    }
    return name;
}

std::string unused_file_name(std::string_view name, const std::function<bool(std::string_view)>& taken) {
    if (!taken(name)) return std::string(name);
    const std::size_t dot = name.rfind('.');
    const bool has_extension = dot != std::string_view::npos && dot > 0;
    const std::string_view stem = has_extension ? name.substr(0, dot) : name;
    const std::string_view extension = has_extension ? name.substr(dot) : std::string_view();
    for (unsigned n = 2;; ++n) {
        std::string candidate = std::string(stem) + " (" + std::to_string(n) + ")" + std::string(extension);
        if (!taken(candidate)) return candidate;
    }
}

}  // namespace ondessa
