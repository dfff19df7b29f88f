#pragma once
// Whether the spa server answers, and how fast.

#include <string_view>

#include "core/http_client.hpp"

namespace ondessa {

// Up when the release path answers below 500, or exactly 503 (a server in
// maintenance is there); down on a transport error or any other 5xx.
bool probe_reachability(HttpClient& client, std::string_view origin, int seconds);

}  // namespace ondessa
