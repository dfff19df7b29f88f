#include "linux/shell/website_data.hpp"

#include <optional>

#include "linux/platform/linux_platform.hpp"

namespace ondessa::linux_shell {
namespace {

// The folder, made private when new and made private again when found open.
std::optional<Path> private_folder(const Result<Path>& base) {
    if (!base) return std::nullopt;
    linux_platform::Files files;
    const Path folder = *base / "web";
    if (!files.create_directories(folder)) return std::nullopt;
    if (!files.restrict_to_owner(*base) || !files.restrict_to_owner(folder)) return std::nullopt;
    return folder;
}

}  // namespace

WebKitNetworkSession* make_network_session() {
    linux_platform::XdgFolders folders;
    std::optional<Path> data = private_folder(folders.local_data_folder());
    std::optional<Path> cache = private_folder(folders.cache_folder());
    if (!data || !cache) return webkit_network_session_new_ephemeral();
    WebKitNetworkSession* session = webkit_network_session_new(data->c_str(), cache->c_str());
    // The engine keeps cookies in memory unless told where to keep them: the
    // back office's sign-in would end with every run.
    webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session),
                                                 (*data / "cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

    bool cleared = false;
    webkit_website_data_manager_clear(
        webkit_network_session_get_website_data_manager(session),
        static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_SERVICE_WORKER_REGISTRATIONS |
                                            WEBKIT_WEBSITE_DATA_DOM_CACHE | WEBKIT_WEBSITE_DATA_DISK_CACHE |
                                            WEBKIT_WEBSITE_DATA_MEMORY_CACHE),
        0, nullptr,
        +[](GObject* manager, GAsyncResult* result, gpointer done) {
            (void)webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, nullptr);
            *static_cast<bool*>(done) = true;
        },
        &cleared);
    // Before any view exists: nothing else runs on the loop yet.
    while (!cleared) g_main_context_iteration(nullptr, TRUE);
    return session;
}

}  // namespace ondessa::linux_shell
