#include "linux/shell/rendering_probe.hpp"

#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

namespace ondessa::linux_platform {
namespace {

constexpr const char* kPaintingThreads = "WEBKIT_SKIA_GPU_PAINTING_THREADS";

// The variables these tests touch, restored after each.
class RenderingProbe : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {kPaintingThreads, kRenderingVariable}) {
            if (const char* value = std::getenv(name)) saved_[name] = value;
            unsetenv(name);
        }
    }
    void TearDown() override {
        for (const char* name : {kPaintingThreads, kRenderingVariable}) {
            if (saved_.count(name) != 0) {
                setenv(name, saved_[name].c_str(), 1);
            } else {
                unsetenv(name);
            }
        }
    }
    std::map<std::string, std::string> saved_;
};

TEST_F(RenderingProbe, SoftwarePaintingReachesTheWebProcessesThroughTheEnvironment) {
    apply_before_web_processes(Rendering::gpu);
    EXPECT_EQ(std::getenv(kPaintingThreads), nullptr);
    apply_before_web_processes(Rendering::software);
    ASSERT_NE(std::getenv(kPaintingThreads), nullptr);
    EXPECT_STREQ(std::getenv(kPaintingThreads), "0");
}

TEST_F(RenderingProbe, WebKitsOwnSettingGivenFromOutsideStays) {
    setenv(kPaintingThreads, "2", 1);
    apply_before_web_processes(Rendering::software);
    EXPECT_STREQ(std::getenv(kPaintingThreads), "2");
}

// The variable decides without a probe, so it holds on any display or none.
TEST_F(RenderingProbe, TheVariableDecidesBeforeAnyProbe) {
    setenv(kRenderingVariable, "gpu", 1);
    EXPECT_EQ(rendering_for_this_machine(), Rendering::gpu);
    setenv(kRenderingVariable, "software", 1);
    EXPECT_EQ(rendering_for_this_machine(), Rendering::software);
}

// Whether a view made with `settings` composites only what changed.
bool composites_damage_only(WebKitSettings* settings) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    bool found = false, enabled = false;
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (std::string_view(webkit_feature_get_identifier(feature)) == "UseDamagingInformationForCompositing") {
            found = true;
            enabled = webkit_settings_get_feature_enabled(settings, feature);
        }
    }
    webkit_feature_list_unref(features);
    EXPECT_TRUE(found) << "this WebKit no longer has the setting";
    return enabled;
}

TEST_F(RenderingProbe, OnASoftwareRasteriserViewsCompositeOnlyWhatChanged) {
    const struct {
        Rendering rendering;
        bool damage_only;
    } cases[] = {{Rendering::software, true}, {Rendering::gpu, false}};
    for (const auto& c : cases) {
        WebKitSettings* settings = webkit_settings_new();
        apply_to_view_settings(c.rendering, settings);
        EXPECT_EQ(composites_damage_only(settings), c.damage_only) << (c.damage_only ? "software" : "gpu");
        g_object_unref(settings);
    }
}

}  // namespace
}  // namespace ondessa::linux_platform
