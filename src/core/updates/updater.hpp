#pragma once
// Updates from the spa's own server: a background check that downloads and
// verifies a newer installer, and the commands that offer and start it.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

#include "core/app/application.hpp"
#include "core/base/result.hpp"

namespace ondessa {

inline constexpr std::chrono::seconds kFirstUpdateCheckDelay{30};
inline constexpr std::chrono::seconds kUpdateCheckInterval{21600};

// "ondessa-cap-nhat-" + version + the platform's extension for installers
// (".exe" on Windows); the version text has passed the Semantic Versioning
// grammar, so it holds no path separator.
std::string installer_file_name(std::string_view version, std::string_view extension);
// Refuses an empty name and any name with "/" or "..".
bool installer_name_acceptable(std::string_view name);

// How one check ended; only `stored` changes anything.
enum class UpdateCheck {
    no_address,
    release_unavailable,
    not_newer,
    bad_file_name,
    already_pending,
    download_failed,
    bad_signature,
    // Signed, but its own version is unreadable, not the announced one or not
    // newer than this program.
    wrong_version,
    write_failed,
    stored,
};

// Lets install_update ask the update thread to look now rather than at its
// next turn, when the stored installer has gone.
class UpdateSchedule {
public:
    void request_check();
    // Sleeps for `duration`, or until a check is asked for; answers whether
    // one was.
    bool wait(std::chrono::steady_clock::duration duration);

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool requested_ = false;
};

// What install_update answers when the stored installer has gone: a new
// download has been asked for.
inline constexpr std::string_view kInstallerDownloadingAgainText =
    "Bản cập nhật đang được tải lại, vui lòng thử lại sau ít phút.";

// Blocking. One check against the saved server, verified with this key; the
// installer is kept only if the version in its signed bytes is the announced
// one. A pending update of the offered version is downloaded again when its
// stored installer has gone.
UpdateCheck run_update_check(Application& app, std::string_view public_key_base64);

// install_update up to the start of the installer: the pending file, opened
// once, read from that opening and checked against the server's release
// information of now (signature and the version in the bytes), is started
// from the same opening. Success means the application must end.
Status start_pending_update(Application& app, std::string_view public_key_base64);

// The command's work: starts the pending update, then ends the application
// through app.quit (std::exit(0) without one).
Status install_update(Application& app, std::string_view public_key_base64);

// The update thread: the first check 30 seconds after start, then every 6
// hours, and at once when app.update_schedule is asked.
void start_update_checker(Application& app);

}  // namespace ondessa
