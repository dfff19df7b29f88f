// The smallest WebKitGTK program that shows the setup page the way the
// application serves it: one window, one view, the embedded page on the
// same custom scheme. The yardstick for the application's start-up.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdlib>
#include <string>

#include "core/app/app_windows.hpp"
#include "core/app/embedded_pages.hpp"
#include "core/app/local_pages.hpp"
#include "marks.hpp"

namespace {

void serve(WebKitURISchemeRequest* request, gpointer) {
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string path = raw_path ? raw_path : "/";
    if (path == "/") path = "/index.html";
    const ondessa::EmbeddedFile* file = ondessa::find_embedded_page(path);
    if (file == nullptr) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page %s", path.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GInputStream* stream =
        g_memory_input_stream_new_from_data(file->bytes.data(), static_cast<gssize>(file->bytes.size()), nullptr);
    std::string mime(file->mime);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(file->bytes.size()), mime.c_str());
    g_object_unref(stream);
}

}  // namespace

int main() {
    bench_shell::mark("main");
    if (!gtk_init_check()) return EXIT_FAILURE;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);

    WebKitWebContext* context = webkit_web_context_get_default();
    std::string scheme(ondessa::kLocalScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                          scheme.c_str());

    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    // The same size as the main window, so both lay out the same page area.
    gtk_window_set_default_size(window, 1366, 860);
    gtk_window_maximize(window);
    gtk_window_set_child(window, GTK_WIDGET(view));
    g_signal_connect_swapped(window, "destroy", G_CALLBACK(g_main_loop_quit), loop);

    std::string address = ondessa::local_page_address(ondessa::kSetupPage);
    webkit_web_view_load_uri(view, address.c_str());
    gtk_window_present(window);
    bench_shell::mark("window");
    bench_shell::watch_first_load(window, view);

    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return EXIT_SUCCESS;
}
