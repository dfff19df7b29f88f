#include "core/app/rendering.hpp"

#include <array>

#include "core/base/text.hpp"

namespace ondessa {

std::optional<Rendering> rendering_from_text(std::string_view value) {
    if (value == "gpu") return Rendering::gpu;
    if (value == "software") return Rendering::software;
    return std::nullopt;
}

bool is_software_renderer(std::string_view gl_renderer) {
    static constexpr std::array<std::string_view, 5> kSoftware = {"llvmpipe", "softpipe", "software rasterizer",
                                                                  "swrast", "swiftshader"};
    const std::string name = to_lower_unicode(gl_renderer);
    for (std::string_view software : kSoftware) {
        if (name.find(software) != std::string::npos) return true;
    }
    return false;
}

Rendering choose_rendering(std::optional<Rendering> forced, std::optional<std::string_view> gl_renderer) {
    if (forced) return *forced;
    if (!gl_renderer || is_software_renderer(*gl_renderer)) return Rendering::software;
    return Rendering::gpu;
}

}  // namespace ondessa
