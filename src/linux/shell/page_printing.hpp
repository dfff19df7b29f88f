#pragma once
// Printing a window's page on WebKitGTK: the paper of the document's own
// @page rule, the web view's print dialog, or a direct print.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/window_shell.hpp"

namespace ondessa::linux_shell {

// A window's web view and the window it is in, the dialog's parent.
struct PrintView {
    WebKitWebView* view = nullptr;
    GtkWindow* window = nullptr;
};
// The window of a label as it is now; nothing once it has closed.
using FindPrintView = std::function<std::optional<PrintView>(std::string_view label)>;

// WindowShell::print_window for a window that is open now; `find` is asked
// again at each step, as the window may close in the meantime.
void print_window_page(FindPrintView find, std::string_view label, std::string_view printer, bool direct,
                       std::optional<PageSize> paper, std::function<void(bool)> on_done);

}  // namespace ondessa::linux_shell
