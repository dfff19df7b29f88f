#include "core/app/app_windows.hpp"
#include "core/app/commands.hpp"
#include "core/connectivity/connectivity.hpp"
#include "core/server/server_requests.hpp"

namespace ondessa {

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
