#pragma once
// The User-Agent of every request to the spa server and of the main
// window's web view.

#include <string>
#include <string_view>

namespace ondessa {

// The spa's pages recognise the desktop by this Windows platform token, so it
// stays the same on every platform we build for.
inline constexpr std::string_view kUserAgentPlatformToken = "Windows NT 10.0; Win64; x64";

std::string desktop_user_agent();

}  // namespace ondessa
