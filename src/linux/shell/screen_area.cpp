#include "linux/shell/screen_area.hpp"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

#include "linux/gobject_ref.hpp"

namespace ondessa::linux_shell {

ScreenArea screen_area() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return {};
    GListModel* monitors = gdk_display_get_monitors(display);
    if (g_list_model_get_n_items(monitors) == 0) return {};
    auto monitor = GObjectRef<GdkMonitor>::adopt(GDK_MONITOR(g_list_model_get_item(monitors, 0)));
    GdkRectangle area{};
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_MONITOR(monitor.get())) {
        gdk_x11_monitor_get_workarea(monitor.get(), &area);
    } else
#endif
    {
        gdk_monitor_get_geometry(monitor.get(), &area);
    }
    return {area.width, area.height};
}

}  // namespace ondessa::linux_shell
