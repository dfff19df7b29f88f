#include "core/updates/updater.hpp"

#include <cstdlib>
#include <span>
#include <thread>

#include "core/base/identity.hpp"
#include "core/installer_store.hpp"
#include "core/server/release_information.hpp"
#include "core/server/server_address.hpp"
#include "core/server/server_requests.hpp"
#include "core/updates/installer_version.hpp"
#include "core/updates/semver.hpp"
#include "core/updates/update_signature.hpp"

namespace ondessa {
namespace {

std::span<const unsigned char> bytes_of(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

Result<std::string> download_installer(HttpClient& client, std::string_view origin,
                                       std::string_view file_name) {
    HttpRequest request;
    request.url = std::string(origin) + std::string(kInstallerFolderPath) + std::string(file_name);
    request.connect_timeout = kInstallerDownloadTimeouts.connect;
    request.overall_timeout = kInstallerDownloadTimeouts.overall;
    request.body_limit = kInstallerBodyLimit;
    HttpOutcome outcome = client.get(request);
    auto* response = std::get_if<HttpResponse>(&outcome);
    if (response == nullptr) return error("download failed");
    return std::move(response->body);
}

// The signature covers the bytes only: the version they carry must be the
// one offered, or a server could offer an old signed installer as new.
bool carries_version(std::string_view installer, std::string_view offered) {
    std::optional<std::string> embedded = installer_version(installer);
    return embedded && *embedded == offered && is_newer_version(*embedded, kApplicationVersion);
}

// A pending update of this version whose stored installer is still there to
// be started; otherwise it is downloaded again.
bool pending_and_stored(const UpdaterServices& services, const std::string& version) {
    std::optional<PendingUpdate> pending = services.pending_update.copy();
    if (!pending || pending->version != version) return false;
    // A file that cannot be opened for another reason is not fetched again:
    // the new copy would land in the same place. install_update says why.
    return services.installers == nullptr ||
           services.installers->open(pending->installer_path).outcome != InstallerOpening::Outcome::unusable;
}

void wait_for_next_check(const UpdaterServices& services, std::chrono::seconds duration) {
    if (services.update_schedule != nullptr) {
        (void)services.update_schedule->wait(duration);
    } else {
        std::this_thread::sleep_for(duration);
    }
}

}  // namespace

void UpdateSchedule::request_check() {
    {
        std::lock_guard lock(mutex_);
        requested_ = true;
    }
    wake_.notify_all();
}

bool UpdateSchedule::wait(std::chrono::steady_clock::duration duration) {
    std::unique_lock lock(mutex_);
    bool asked = wake_.wait_for(lock, duration, [this] { return requested_; });
    requested_ = false;
    return asked;
}

std::string installer_file_name(std::string_view version, std::string_view extension) {
    return "ondessa-cap-nhat-" + std::string(version) + std::string(extension);
}

bool installer_name_acceptable(std::string_view name) {
    return !name.empty() && name.find('/') == std::string_view::npos &&
           name.find("..") == std::string_view::npos;
}

UpdateCheck run_update_check(const UpdaterServices& services, std::string_view public_key_base64) {
    std::optional<std::string> origin = saved_server_origin(services.settings.copy());
    if (!origin || services.http == nullptr) return UpdateCheck::no_address;
    Result<ReleaseInformation> release = fetch_release_information(*services.http, *origin);
    if (!release) return UpdateCheck::release_unavailable;
    if (!is_newer_version(release->version, kApplicationVersion)) return UpdateCheck::not_newer;
    if (!installer_name_acceptable(release->file_name)) return UpdateCheck::bad_file_name;
    if (pending_and_stored(services, release->version)) return UpdateCheck::already_pending;

    Result<std::string> installer = download_installer(*services.http, *origin, release->file_name);
    if (!installer) return UpdateCheck::download_failed;
    if (!verify_installer_signature(bytes_of(*installer), release->signature, public_key_base64)) {
        return UpdateCheck::bad_signature;
    }
    if (!carries_version(*installer, release->version)) return UpdateCheck::wrong_version;
    if (services.installers == nullptr) return UpdateCheck::write_failed;
    Result<Path> path = services.installers->store(
        installer_file_name(release->version, services.installers->file_extension()), *installer);
    if (!path) return UpdateCheck::write_failed;

    services.pending_update.with([&](std::optional<PendingUpdate>& pending) {
        pending = PendingUpdate{release->version, release->notes, *path};
    });
    return UpdateCheck::stored;
}

Status start_pending_update(const UpdaterServices& services, std::string_view public_key_base64) {
    std::optional<PendingUpdate> pending = services.pending_update.copy();
    if (!pending) return error("Chưa có bản cập nhật.");
    if (services.installers == nullptr) return error("Function not implemented");
    InstallerOpening opening = services.installers->open(pending->installer_path);
    if (opening.outcome == InstallerOpening::Outcome::unusable) {
        // Removed by a cache cleaner, say: fetch it again rather than fail
        // for the rest of the run. The pending update stays offered.
        if (services.update_schedule != nullptr) services.update_schedule->request_check();
        return error(std::string(kInstallerDownloadingAgainText));
    }
    if (opening.outcome != InstallerOpening::Outcome::opened) return error(opening.description);
    Result<std::string> installer = opening.installer->read(kInstallerBodyLimit);
    if (!installer) return error(installer.error());
    std::optional<std::string> origin = saved_server_origin(services.settings.copy());
    if (!origin) return error("Chưa có địa chỉ phần mềm.");
    if (services.http == nullptr) return error("Không kết nối được. Kiểm tra mạng và địa chỉ phần mềm.");
    Result<ReleaseInformation> release = fetch_release_information(*services.http, *origin);
    if (!release) return error(release.error());
    // Against the server's release of now and the file as it is now: a
    // withdrawn release or a file changed since the download is never started.
    if (release->version != pending->version ||
        !verify_installer_signature(bytes_of(*installer), release->signature, public_key_base64)) {
        return error("Bản cập nhật sai chữ ký, đã bỏ qua.");
    }
    if (!carries_version(*installer, pending->version)) {
        return error("Bộ cài không phải bản " + pending->version + " như máy chủ báo, đã bỏ qua.");
    }
    Status started = opening.installer->start({"/S", "/CHAYLAI"});
    if (!started) return error("Không chạy được bộ cài: " + started.error());
    return Status::success();
}

Status install_update(const UpdaterServices& services, std::string_view public_key_base64) {
    Status started = start_pending_update(services, public_key_base64);
    if (!started) return started;
    // The installer replaces this program and starts it again: end now.
    if (services.quit) {
        services.quit();
    } else {
        std::exit(0);
    }
    return Status::success();
}

void start_update_checker(UpdaterServices services) {
    std::thread([services = std::move(services)] {
        wait_for_next_check(services, kFirstUpdateCheckDelay);
        for (;;) {
            (void)run_update_check(services, kUpdatePublicKey);
            wait_for_next_check(services, kUpdateCheckInterval);
        }
    }).detach();
}

}  // namespace ondessa
