#include "core/connectivity/connectivity.hpp"

#include "core/app/app_windows.hpp"
#include "core/app/commands.hpp"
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

bool startup_probe(Application& app, std::string_view origin) {
    return app.http != nullptr && probe_reachability(*app.http, origin, kStartupProbeSeconds);
}

void register_connectivity_commands(CommandDispatcher& dispatcher) {
    dispatcher.register_body("offline_banner_ack", [](CommandContext& c, const json::object&) {
        c.app.state.banner_acknowledged = true;
        return Result<Reply>(Reply(nullptr));
    });
    // Runs on the worker pool: the probe blocks for up to seven seconds.
    dispatcher.register_body("offline_check_connection", [](CommandContext& c, const json::object&) {
        std::optional<std::string> origin = saved_server_origin(c.app.state);
        if (!origin || c.app.http == nullptr) return Result<Reply>(Reply(false));
        bool reachable = probe_reachability(*c.app.http, *origin, kProbeSeconds);
        c.app.state.online = reachable;
        return Result<Reply>(Reply(reachable));
    });
}

}  // namespace ondessa
