#pragma once
// How the web views paint. Where the only OpenGL is a software rasteriser (no
// GPU, or none its driver serves), WebKit's painting threads and the
// rasteriser's own threads fight over the same few cores: painting on the
// page's own thread shows each keystroke sooner, and keeps up with keys typed
// faster than frames, than WebKit's defaults or painting without compositing.

#include <optional>
#include <string_view>

namespace ondessa {

enum class Rendering {
    gpu,       // WebKit's defaults
    software,  // a software rasteriser: paint on the page's thread
};

// Names the choice for one run, over the probe: "gpu" or "software".
inline constexpr const char* kRenderingVariable = "ONDESSA_RENDERING";

// The forced choice, if `value` names one; anything else forces nothing.
std::optional<Rendering> rendering_from_text(std::string_view value);

// True for the OpenGL renderer names of software rasterisers (Mesa's
// llvmpipe, softpipe and swrast, Google's SwiftShader).
bool is_software_renderer(std::string_view gl_renderer);

// `gl_renderer` is absent when no OpenGL context could be made at all.
Rendering choose_rendering(std::optional<Rendering> forced, std::optional<std::string_view> gl_renderer);

}  // namespace ondessa
