#include "linux/shell/rendering_probe.hpp"

#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

namespace ondessa::linux_shell {
namespace {

constexpr const char* kPaintingThreads = "WEBKIT_SKIA_GPU_PAINTING_THREADS";
constexpr const char* kGtkRenderer = "GSK_RENDERER";

// The variables these tests touch, restored after each.
class RenderingProbe : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {kPaintingThreads, kGtkRenderer, kRenderingVariable}) {
            if (const char* value = std::getenv(name)) saved_[name] = value;
            unsetenv(name);
        }
    }
    void TearDown() override {
        for (const char* name : {kPaintingThreads, kGtkRenderer, kRenderingVariable}) {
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
    EXPECT_EQ(std::getenv(kGtkRenderer), nullptr);
    apply_before_web_processes(Rendering::software);
    ASSERT_NE(std::getenv(kPaintingThreads), nullptr);
    EXPECT_STREQ(std::getenv(kPaintingThreads), "0");
    ASSERT_NE(std::getenv(kGtkRenderer), nullptr);
    EXPECT_STREQ(std::getenv(kGtkRenderer), "cairo");
}

TEST_F(RenderingProbe, WebKitsOwnSettingGivenFromOutsideStays) {
    setenv(kPaintingThreads, "2", 1);
    setenv(kGtkRenderer, "ngl", 1);
    apply_before_web_processes(Rendering::software);
    EXPECT_STREQ(std::getenv(kPaintingThreads), "2");
    EXPECT_STREQ(std::getenv(kGtkRenderer), "ngl");
}

// The variable decides without a probe, so it holds on any display or none.
TEST_F(RenderingProbe, TheVariableDecidesBeforeAnyProbe) {
    setenv(kRenderingVariable, "gpu", 1);
    EXPECT_EQ(rendering_for_this_machine(), Rendering::gpu);
    setenv(kRenderingVariable, "software", 1);
    EXPECT_EQ(rendering_for_this_machine(), Rendering::software);
}

// Settings are made only with a display; the name alone is checked here,
// since a name this WebKit does not know would be ignored without a word.
TEST(RenderingProbeFeatures, TheDamageCompositingSettingIsOneThisWebKitHas) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    bool found = false;
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        found = found || std::string_view(webkit_feature_get_identifier(webkit_feature_list_get(features, i))) ==
                             kDamageCompositingFeature;
    }
    webkit_feature_list_unref(features);
    EXPECT_TRUE(found) << kDamageCompositingFeature;
}

}  // namespace
}  // namespace ondessa::linux_shell
