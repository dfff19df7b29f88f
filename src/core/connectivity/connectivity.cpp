#include "core/connectivity/connectivity.hpp"

#include "core/server/server_requests.hpp"

namespace ondessa {

bool probe_reachability(HttpClient& client, std::string_view origin, int seconds) {
    RequestTimeouts timeouts = reachability_probe_timeouts(seconds);
    HttpRequest request;
    request.url = std::string(origin) + std::string(kReleaseInformationPath);
    request.connect_timeout = timeouts.connect;
    request.overall_timeout = timeouts.overall;
    request.headers_only = true;
    HttpOutcome outcome = client.get(request);
    if (std::holds_alternative<HttpResponse>(outcome)) return true;
    if (const auto* status = std::get_if<HttpStatusError>(&outcome)) {
        return status->status < 500 || status->status == 503;
    }
    return false;
}

}  // namespace ondessa
