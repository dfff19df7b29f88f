#include "linux/shell/downloads.hpp"

#include <sys/stat.h>

#include "core/app/web_powers.hpp"
#include "linux/gobject_ref.hpp"
#include "linux/platform/linux_platform.hpp"
#include "linux/shell/app_dialog.hpp"

namespace ondessa::linux_shell {
namespace {

enum Answer { kClose, kOpenFile, kOpenFolder };

struct Kept {
    GtkWindow* window = nullptr;  // weak: the dialog goes over it while it is there
    std::string path;
    std::string name;
};

bool taken(const std::string& folder, std::string_view name) {
    struct stat info {};
    return ::lstat((folder + "/" + std::string(name)).c_str(), &info) == 0;
}

void open_with_desktop(const std::string& path) {
    auto file = GObjectRef<GFile>::adopt(g_file_new_for_path(path.c_str()));
    char* uri = g_file_get_uri(file.get());
    g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, nullptr, nullptr);
    g_free(uri);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* kept = static_cast<Kept*>(data);
    const std::string folder = download_folder();
    kept->name = unused_file_name(download_file_name(suggested != nullptr ? suggested : ""),
                                  [&](std::string_view name) { return taken(folder, name); });
    kept->path = folder + "/" + kept->name;
    // Should the name be taken meanwhile, the download fails rather than replace it.
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, kept->path.c_str());
    return TRUE;
}

GtkWindow* parent_of(const Kept& kept) { return kept.window; }

void on_finished(WebKitDownload*, gpointer data) {
    auto* kept = static_cast<Kept*>(data);
    if (kept->path.empty()) return;  // failed before a destination: told by on_failed
    DialogSpec spec{"Đã tải tệp về máy",
                    "Tệp “" + kept->name + "” đã được lưu vào thư mục " + download_folder() + ".",
                    {},
                    {{"Mở thư mục", kOpenFolder}, {"Mở tệp", kOpenFile}, {"Đóng", kClose}},
                    kClose,
                    kClose};
    const std::string path = kept->path, folder = download_folder();
    show_dialog(parent_of(*kept), spec, [path, folder](int answer, std::vector<std::string>) {
        if (answer == kOpenFile) open_with_desktop(path);
        if (answer == kOpenFolder) open_with_desktop(folder);
    });
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
    auto* kept = static_cast<Kept*>(data);
    kept->path.clear();  // "finished" follows "failed"
    if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
    show_dialog(parent_of(*kept),
                DialogSpec{"Không tải được tệp", std::string("Không tải được tệp về máy: ") + error->message, {},
                           {{"Đóng", kClose}}, kClose, kClose},
                [](int, std::vector<std::string>) {});
}

}  // namespace

std::string download_folder() {
    const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    std::string folder = special != nullptr ? special : std::string(g_get_home_dir()) + "/Downloads";
    // The home folder itself is what GLib answers when none is set: a
    // download never lands among the user's own files there.
    if (folder == g_get_home_dir()) folder += "/Downloads";
    linux_platform::Files files;
    (void)files.create_directories(folder);
    return folder;
}

void keep_download(WebKitDownload* download, GtkWindow* window) {
    auto* kept = new Kept{window, {}, {}};
    if (window != nullptr) g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&kept->window));
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), kept);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), kept);
    g_signal_connect_data(download, "finished", G_CALLBACK(on_finished), kept,
                          [](gpointer data, GClosure*) {
                              auto* k = static_cast<Kept*>(data);
                              if (k->window != nullptr) {
                                  g_object_remove_weak_pointer(G_OBJECT(k->window),
                                                               reinterpret_cast<gpointer*>(&k->window));
                              }
                              delete k;
                          },
                          G_CONNECT_DEFAULT);
}

}  // namespace ondessa::linux_shell
