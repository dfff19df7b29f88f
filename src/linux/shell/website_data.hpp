#pragma once
// The network session of every web view of the application.

#include <webkit/webkit.h>

namespace ondessa::linux_shell {

// Website data (cookies, local storage, HSTS, the cache) lives in the
// application's own folders, open to this user only, never in the engine's
// folders that every WebKitGTK program of the user shares. What would let a
// server that was taken over keep serving after it is mended (service
// workers, their caches, the HTTP cache) is removed before the first page
// loads; cookies and local storage stay, so the back office stays signed
// in. Without its folders the session keeps nothing on the disk.
// The caller owns the session.
WebKitNetworkSession* make_network_session();

}  // namespace ondessa::linux_shell
