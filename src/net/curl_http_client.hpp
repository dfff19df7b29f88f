#pragma once
// HttpClient on libcurl with the application's client profile: GET only, no
// header of ours but the User-Agent, no cookies, credentials or proxies,
// certificates checked against roots built into the binary, at most five
// redirects, plain http only to the local host names the address rules
// allow, and never from https to plain http.

#include <string>
#include <string_view>

#include "core/http_client.hpp"

namespace ondessa {

// The Mozilla root list (PEM) the binary was built with.
std::string_view built_in_root_certificates();

class CurlHttpClient final : public HttpClient {
public:
    // Sends the desktop user agent and trusts the built-in roots only.
    CurlHttpClient();
    // Trusts the given PEM certificates instead.
    explicit CurlHttpClient(std::string roots);

    CurlHttpClient(const CurlHttpClient&) = delete;
    CurlHttpClient& operator=(const CurlHttpClient&) = delete;

    // Each call has its own transfer, so any number of threads may call at once.
    HttpOutcome get(const HttpRequest& request) override;

private:
    std::string user_agent_;
    std::string own_roots_;
    std::string_view roots_;
};

}  // namespace ondessa
