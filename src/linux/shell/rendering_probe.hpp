#pragma once
// Chooses, once per run, how the web views paint on this machine, and puts
// the choice where WebKit's web processes read it.

#include <optional>
#include <string>

#include "core/app/rendering.hpp"

typedef struct _WebKitSettings WebKitSettings;

namespace ondessa::linux_shell {

// The renderer name of an OpenGL context on GTK's display, or nothing when
// none can be made. gtk_init must have succeeded.
std::optional<std::string> gl_renderer_name();

// ONDESSA_RENDERING if it names a choice, otherwise what the probe finds.
Rendering rendering_for_this_machine();

// Before the first web process starts and the first window is shown: the
// web processes take it from the environment they are started with, GTK
// when it makes its first renderer. A setting given from outside stays.
void apply_before_web_processes(Rendering rendering);

// WebKit's setting that composites each frame from its damage alone.
inline constexpr const char* kDamageCompositingFeature = "UseDamagingInformationForCompositing";

// For each web view's settings.
void apply_to_view_settings(Rendering rendering, WebKitSettings* settings);

}  // namespace ondessa::linux_shell
