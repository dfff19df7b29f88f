#include "core/app/rendering.hpp"

#include <gtest/gtest.h>

namespace ondessa {
namespace {

TEST(Rendering, SoftwareRasterisersPaintOnThePagesThread) {
    struct Case {
        std::optional<std::string_view> renderer;
        Rendering expected;
    };
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", Rendering::software},
        {"softpipe", Rendering::software},
        {"Mesa DRI Intel(R) HD Graphics 520 (SKL GT2)", Rendering::gpu},
        {"Software Rasterizer", Rendering::software},
        {"zink (llvmpipe (LLVM 15.0.6, 256 bits))", Rendering::software},
        {"Google SwiftShader", Rendering::software},
        {"AMD Radeon Vega 8 Graphics (radeonsi, raven, LLVM 15.0.6, DRM 3.49)", Rendering::gpu},
        {"NVIDIA GeForce GT 730/PCIe/SSE2", Rendering::gpu},
        {"", Rendering::gpu},  // a context whose driver gives no name is still a GPU's
        {std::nullopt, Rendering::software},  // no OpenGL at all
    };
    for (const Case& c : cases) {
        EXPECT_EQ(choose_rendering(std::nullopt, c.renderer), c.expected) << c.renderer.value_or("(none)");
    }
}

TEST(Rendering, TheVariableForcesEitherWay) {
    EXPECT_EQ(choose_rendering(rendering_from_text("gpu"), "llvmpipe (LLVM 15.0.6, 256 bits)"), Rendering::gpu);
    EXPECT_EQ(choose_rendering(rendering_from_text("software"), "NVIDIA GeForce GT 730/PCIe/SSE2"), Rendering::software);
    for (std::string_view other : {"", "GPU", "cpu", "software "}) {
        EXPECT_FALSE(rendering_from_text(other).has_value()) << other;
    }
}

}  // namespace
}  // namespace ondessa
