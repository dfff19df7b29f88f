#pragma once
// Files the spa's pages download (a report export): into the user's
// download folder only, under a name of their own that replaces nothing,
// and told to the receptionist in Vietnamese with a way to open them.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <string>

namespace ondessa::linux_shell {

// Takes over a download the shell has allowed: where it goes, and what the
// receptionist is told when it ends. `window` is the window it is shown over.
void keep_download(WebKitDownload* download, GtkWindow* window);

// The download folder (XDG_DOWNLOAD_DIR, else ~/Downloads), made when missing.
std::string download_folder();

}  // namespace ondessa::linux_shell
