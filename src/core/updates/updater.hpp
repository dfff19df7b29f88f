#pragma once
// Updates from the spa's own server: a background check that downloads and
// verifies a newer installer, and the commands that offer and start it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/guarded.hpp"
#include "core/base/result.hpp"
#include "core/http_client.hpp"
#include "core/installer_store.hpp"
#include "core/platform.hpp"
#include "core/server/settings.hpp"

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

// A downloaded installer whose signature has been verified.
struct PendingUpdate {
    std::string version;
    std::vector<std::string> notes;
    Path installer_path;
};

// What the updates use of the running application; each must outlive the
// calls, and the update thread the process.
struct UpdaterServices {
    const Guarded<ApplicationSettings>& settings;  // the saved server address
    Guarded<std::optional<PendingUpdate>>& pending_update;
    HttpClient* http = nullptr;
    InstallerStore* installers = nullptr;       // absent: no installer is ever stored or started
    UpdateSchedule* update_schedule = nullptr;  // absent: no check is asked for early
    // Ends the application with exit status 0; empty means std::exit(0).
    std::function<void()> quit = {};
};

// What install_update answers when the stored installer has gone: a new
// download has been asked for.
inline constexpr std::string_view kInstallerDownloadingAgainText =
    "Bản cập nhật đang được tải lại, vui lòng thử lại sau ít phút.";

// Blocking. One check against the saved server, verified with this key; the
// installer is kept only if the version in its signed bytes is the announced
// one. A pending update of the offered version is downloaded again when its
// stored installer has gone.
UpdateCheck run_update_check(const UpdaterServices& services, std::string_view public_key_base64);

// install_update up to the start of the installer: the pending file, opened
// once, read from that opening and checked against the server's release
// information of now (signature and the version in the bytes), is started
// from the same opening. Success means the application must end.
Status start_pending_update(const UpdaterServices& services, std::string_view public_key_base64);

// The command's work: starts the pending update, then ends the application
// through services.quit (std::exit(0) without one).
Status install_update(const UpdaterServices& services, std::string_view public_key_base64);

// The update thread: the first check 30 seconds after start, then every 6
// hours, and at once when services.update_schedule is asked.
void start_update_checker(UpdaterServices services);

}  // namespace ondessa
