#pragma once
// The host of a URL as browsers read it: IPv6 in brackets, IDNA domains
// (punycode, UTS 46 mapping through libidn2) and the IPv4 forms they accept,
// or the opaque host of a scheme that is not special.

#include <optional>
#include <string>
#include <string_view>

namespace ondessa::url_detail {

// The serialised host, or nullopt when a browser would refuse it.
std::optional<std::string> parse_host(std::string_view input, bool special);

}  // namespace ondessa::url_detail
