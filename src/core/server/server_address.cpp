#include "core/server/server_address.hpp"

#include "core/base/text.hpp"
#include "core/server/url.hpp"

namespace ondessa {
namespace {

Error invalid_address() {
    return error(std::string(kAddressInvalidMessage) + std::string(kExampleServerAddress));
}

bool is_localhost_name(std::string_view host) {
    constexpr std::string_view kSuffix = ".localhost";
    return host == "localhost" || host.ends_with(kSuffix);
}

}  // namespace

Result<std::string> normalize_address(std::string_view input) {
    // Pages only hand us text that came through JSON, which is valid UTF-8;
    // anything else cannot be an address someone typed.
    if (!is_valid_utf8(input)) return invalid_address();

    std::string_view text = trim_unicode(input);
    while (text.ends_with('/')) text.remove_suffix(1);
    if (text.empty()) return error(std::string(kAddressMissingMessage));

    std::string address(text);
    if (address.find("://") == std::string::npos) address.insert(0, "https://");

    std::optional<Url> url = parse_url(address);
    if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host ||
        url->host->empty())
        return invalid_address();

    // Servers on this machine may use plain http: the localhost names, and
    // 127.0.0.1 itself.
    if (!is_localhost_name(*url->host) && url->scheme == "http" && *url->host != "127.0.0.1")
        return error(std::string(kAddressHttpsOnlyMessage) + std::string(kExampleServerAddress));

    return url->origin();
}

std::optional<std::string> saved_server_origin(const ApplicationSettings& settings) {
    if (!settings.server_address) return std::nullopt;
    Result<std::string> origin = normalize_address(*settings.server_address);
    if (!origin) return std::nullopt;
    return *origin;
}

}  // namespace ondessa
