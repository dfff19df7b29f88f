#include "linux/shell/rendering_probe.hpp"

#include <epoxy/gl.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdlib>
#include <string_view>

#include "linux/gobject_ref.hpp"

namespace ondessa::linux_shell {

std::optional<std::string> gl_renderer_name() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::nullopt;
    GError* error = nullptr;
    auto context = GObjectRef<GdkGLContext>::adopt(gdk_display_create_gl_context(display, &error));
    if (!context || !gdk_gl_context_realize(context.get(), &error)) {
        g_clear_error(&error);
        return std::nullopt;
    }
    gdk_gl_context_make_current(context.get());
    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    std::optional<std::string> renderer;
    if (name != nullptr) renderer = name;
    gdk_gl_context_clear_current();
    return renderer;
}

Rendering rendering_for_this_machine() {
    const char* forced = std::getenv(kRenderingVariable);
    std::optional<Rendering> chosen = forced ? rendering_from_text(forced) : std::nullopt;
    if (chosen) return *chosen;
    std::optional<std::string> renderer = gl_renderer_name();
    return choose_rendering(std::nullopt, renderer ? std::optional<std::string_view>(*renderer) : std::nullopt);
}

void apply_before_web_processes(Rendering rendering) {
    if (rendering != Rendering::software) return;
    // With a software rasteriser, WebKit's painting threads only add to the
    // threads that share the cores: the page's thread paints sooner alone.
    setenv("WEBKIT_SKIA_GPU_PAINTING_THREADS", "0", 0);
    // GTK's own OpenGL drawing of each window frame on that rasteriser held
    // typed keys back (WebKit sends the next key once the page has answered
    // the last, and a frame took 30-70 ms) and kept 130 MB more in the window's
    // process; cairo draws the same frames with less. Read when GTK makes its
    // first renderer, as the first window is shown.
    setenv("GSK_RENDERER", "cairo", 0);
}

void apply_to_view_settings(Rendering rendering, WebKitSettings* settings) {
    if (rendering != Rendering::software) return;
    // A software rasteriser pays for every pixel composited: each frame then
    // composites only what changed since the last (a keystroke's box and
    // results) instead of the whole view. WebKit keeps it off by default.
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (std::string_view(webkit_feature_get_identifier(feature)) == kDamageCompositingFeature) {
            webkit_settings_set_feature_enabled(settings, feature, TRUE);
        }
    }
    webkit_feature_list_unref(features);
}

}  // namespace ondessa::linux_shell
