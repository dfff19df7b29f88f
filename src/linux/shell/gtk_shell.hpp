#pragma once
// The window shell on GTK 4 and WebKitGTK 6.0: one web view per window, the
// embedded pages on the "ondessa" scheme, and the web process extension
// (linux/web_process) that puts the bridge into each top document, sends
// every call with the address of the document that made it, and decides the
// top document's requests before they leave. The shell judges each call
// (permission check, then dispatch) and the navigations it learns of first.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <map>
#include <memory>
#include <string>

#include "core/app/application.hpp"
#include "core/app/dispatcher.hpp"
#include "core/app/rendering.hpp"
#include "core/window_shell.hpp"

namespace ondessa::linux_shell {

// The web process extension's folder, next to the executable (in the build
// tree as in an installed copy): "<folder of the program>/web-extension".
// The error names what is missing.
Result<std::string> find_web_extension_folder();

class GtkShell final : public WindowShell {
public:
    // gtk_init must have succeeded. `extension_folder` holds the web process
    // extension and nothing else: WebKit loads every module in it.
    explicit GtkShell(std::string extension_folder);
    ~GtkShell() override;
    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

    // The application whose commands the pages call; set once, before any window.
    void attach(Application& app, CommandDispatcher& dispatcher);
    // Runs the event loop until the last window has closed, or quit().
    void run();
    void quit();

    Status build_window(const WindowSpec& spec) override;
    bool has_window(std::string_view label) override;
    Status navigate(std::string_view label, std::string_view address) override;
    void focus(std::string_view label) override;
    void close(std::string_view label) override;
    void evaluate_script(std::string_view label, std::string_view script) override;
    std::optional<std::string> current_address(std::string_view label) override;
    void open_with_default_handler(std::string_view address) override;
    void server_address_changed() override;
    Status print_window(std::string_view label, std::string_view printer, bool direct, std::optional<PageSize> paper,
                        std::function<void(bool)> on_done) override;

    struct Window;

private:
    // A pop-up (opener set) is a related view of its opener's.
    // Its size cut to fit the screen.
    // `opener`: a pop-up's; `related`: a window whose web process the view shares.
    Window* create(const WindowSpec& spec, Window* opener, Window* related = nullptr);
    void forget(Window* window);
    Window* window_of(WebKitWebView* view);
    std::size_t open_popups() const;

    friend struct ShellCallbacks;
    Application* app_ = nullptr;
    CommandDispatcher* dispatcher_ = nullptr;
    GMainLoop* loop_ = nullptr;
    Rendering rendering_ = Rendering::gpu;  // chosen once, before the first web process
    WebKitWebContext* context_ = nullptr;      // every view's: see make_web_context
    WebKitNetworkSession* session_ = nullptr;  // every view's: see website_data.hpp
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
};

}  // namespace ondessa::linux_shell
