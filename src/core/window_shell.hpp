#pragma once
// The window shell as the core sees it: windows named by label, showing one
// web view each. Every call is made on the event-loop thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/result.hpp"

namespace ondessa {

struct WindowSpec {
    std::string label;
    std::string title;
    std::string first_address;
    int width = 800;  // inner size, logical pixels
    int height = 600;
    std::optional<int> min_width;
    std::optional<int> min_height;
    bool maximized = false;
    bool resizable = true;
    // A window whose web process the new view shares, when it shows one of
    // the application's own pages: no process is started for it.
    std::string process_of;
};

// A page's paper, in millimetres.
struct PageSize {
    double width_mm = 0;
    double height_mm = 0;
};

class WindowShell {
public:
    virtual ~WindowShell() = default;
    // The error is the shell's own text.
    virtual Status build_window(const WindowSpec& spec) = 0;
    virtual bool has_window(std::string_view label) = 0;
    virtual Status navigate(std::string_view label, std::string_view address) = 0;
    virtual void focus(std::string_view label) = 0;
    virtual void close(std::string_view label) = 0;
    // Fire and forget; the result of the script is not used.
    virtual void evaluate_script(std::string_view label, std::string_view script) = 0;
    // The address the window's web view shows; nothing when unknown.
    virtual std::optional<std::string> current_address(std::string_view label) = 0;
    // Hands an address to the desktop's default handler.
    virtual void open_with_default_handler(std::string_view address) = 0;
    // The saved server address changed: the navigation rules follow it from
    // now on, also where the shell applies them outside this process.
    virtual void server_address_changed() = 0;
    // Prints the window's current document, after the calling command has
    // answered. Direct: no dialog, to `printer` (empty: the default printer),
    // backgrounds printed, no header or footer; `on_done` then tells whether
    // it printed. Otherwise the web view's own dialog, and `on_done` is not
    // called. Never runs the page's window.print. On `paper` when given,
    // else on the size of the document's own @page rule, if any. The error
    // is the shell's own text when the window cannot be reached.
    virtual Status print_window(std::string_view label, std::string_view printer, bool direct,
                                std::optional<PageSize> paper, std::function<void(bool printed)> on_done) = 0;
};

}  // namespace ondessa
