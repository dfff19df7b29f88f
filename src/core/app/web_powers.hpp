#pragma once
// What the web view may do for a page beyond showing it: downloads, sign-in
// challenges, pop-ups, uploads. Pure rules, decided from what the shell knows
// for certain: the address of the document a window shows, whether a frame
// of another origin sits in it, the address or origin a request names and
// whether a person's gesture started it. The engine's signals rarely say
// which frame asks, so a window holding a foreign frame is judged as if the
// frame asked.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ondessa {

// A download: only of the spa's own address (a blob: of its origin too),
// asked by a window that shows a spa page. A frame of another origin cannot
// make an address of the spa's origin hold its own bytes.
bool download_allowed(std::string_view download_address, std::string_view shown,
                      const std::optional<std::string>& server_origin);

// An HTTP sign-in challenge: only from the spa's own origin, never for a
// proxy. `challenge_origin` is "scheme://host[:port]" as the engine gives it.
bool authentication_allowed(std::string_view challenge_origin, bool for_proxy,
                            const std::optional<std::string>& server_origin);

inline constexpr std::size_t kMaxOpenPopups = 8;
// A new window for a page: a window with a foreign frame opens one only on a
// person's gesture (the frame may be the one asking); never more than
// kMaxOpenPopups at once. What it may show is decided as it loads.
bool popup_may_open(bool user_gesture, bool foreign_frames, std::size_t open_popups);

// An upload's file chooser: for the spa's own pages and the local ones, and
// not while a foreign frame sits in the window.
bool file_chooser_allowed(std::string_view shown, bool foreign_frames,
                          const std::optional<std::string>& server_origin);

// The line over a page's alert, confirm or prompt naming who asks, so that
// no page speaks as the application: empty for the application's own pages,
// the spa's host for its pages, and, in a window holding a foreign frame
// (the frame may be the one asking), both possibilities.
std::string script_dialog_heading(std::string_view shown, bool foreign_frames,
                                  const std::optional<std::string>& server_origin);

// The name a download is saved under: the last part of what the server
// suggests, without control characters, never hidden, never empty.
std::string download_file_name(std::string_view suggested);
// `name`, or "name (2).ext", "name (3).ext", ... : the first that `taken`
// says is free, so that no file is ever replaced.
std::string unused_file_name(std::string_view name, const std::function<bool(std::string_view)>& taken);

}  // namespace ondessa
