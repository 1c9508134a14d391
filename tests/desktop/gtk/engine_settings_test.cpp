// The engine settings: how the machine's GL is judged, and that the chosen
// settings differ from the engine's defaults in nothing but what they mean to.
#include "desktop/gtk/engine_settings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/start_state.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "toolkit_test.hpp"

namespace vaelt::desktop {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(SoftwareRendererTest, NamesTheCpuRasterisers) {
  EXPECT_TRUE(isSoftwareRenderer("llvmpipe (LLVM 15.0.6, 256 bits)"));
  EXPECT_TRUE(isSoftwareRenderer("softpipe"));
  EXPECT_TRUE(isSoftwareRenderer("Software Rasterizer"));
  EXPECT_TRUE(isSoftwareRenderer("Mesa DRI swrast"));
  EXPECT_TRUE(isSoftwareRenderer("Google SwiftShader"));
}

TEST(SoftwareRendererTest, LeavesGpusOutEvenWhenTheirCompilerIsNamed) {
  EXPECT_FALSE(isSoftwareRenderer("Mesa Intel(R) UHD Graphics 620 (KBL GT2)"));
  EXPECT_FALSE(isSoftwareRenderer("AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)"));
  EXPECT_FALSE(isSoftwareRenderer("NVIDIA GeForce GTX 1050/PCIe/SSE2"));
  EXPECT_FALSE(isSoftwareRenderer("virgl (Mesa Intel(R) Xe Graphics)"));
  EXPECT_FALSE(isSoftwareRenderer(""));
}

TEST(RenderNodesTest, ListsOnlyTheRenderNodesSorted) {
  testing_support::TempDir folder;
  for (const char* name : {"card0", "renderD129", "renderD128", "by-path"}) {
    std::ofstream(folder.path() / name).put('\0');
  }
  EXPECT_THAT(renderNodes(folder.path()),
              ElementsAre(folder.path() / "renderD128", folder.path() / "renderD129"));
}

TEST(RenderNodesTest, AMissingFolderHasNone) {
  testing_support::TempDir folder;
  EXPECT_THAT(renderNodes(folder.path() / "dri"), IsEmpty());
}

TEST(GlRenderingTest, WithoutARenderNodeItIsSoftwareWhateverTheDevicesSay) {
  EXPECT_EQ(judgeGlRendering(false, {}), GlRendering::Software);
  EXPECT_EQ(judgeGlRendering(false, {{"/dev/dri/renderD128", "Mesa Intel(R) Xe Graphics"}}),
            GlRendering::Software);
}

TEST(GlRenderingTest, ADeviceOnARenderNodeWithAHardwareRendererIsAGpu) {
  EXPECT_EQ(judgeGlRendering(true, {{"/dev/dri/renderD128", "Mesa Intel(R) Xe Graphics"}}),
            GlRendering::Gpu);
  EXPECT_EQ(judgeGlRendering(true, {{"/dev/dri/renderD128", "llvmpipe (LLVM 15.0.6, 256 bits)"},
                                    {"/dev/dri/renderD129", "AMD Radeon RX 6600 (navi23)"}}),
            GlRendering::Gpu);
  // A primary node stands for the hardware where no render node is named.
  EXPECT_EQ(judgeGlRendering(true, {{"/dev/dri/card0", "NVIDIA GeForce GTX 1050/PCIe/SSE2"}}),
            GlRendering::Gpu);
}

TEST(GlRenderingTest, RenderNodesWhoseDriversRasteriseOnTheCpuAreSoftware) {
  EXPECT_EQ(judgeGlRendering(true, {{"/dev/dri/renderD128", "llvmpipe (LLVM 15.0.6, 256 bits)"},
                                    {"", "llvmpipe (LLVM 15.0.6, 256 bits)"}}),
            GlRendering::Software);
}

TEST(GlRenderingTest, ARenderNodeNoDeviceAnsweredForIsUnknown) {
  EXPECT_EQ(judgeGlRendering(true, {}), GlRendering::Unknown);
  // Only the device without hardware answered.
  EXPECT_EQ(judgeGlRendering(true, {{"", "llvmpipe (LLVM 15.0.6, 256 bits)"}}),
            GlRendering::Unknown);
  EXPECT_EQ(judgeGlRendering(true, {{"/dev/dri/renderD128", std::nullopt}}), GlRendering::Unknown);
  EXPECT_EQ(judgeGlRendering(true, {{"/dev/dri/renderD128", "llvmpipe (LLVM 15.0.6, 256 bits)"},
                                    {"/dev/dri/renderD129", std::nullopt}}),
            GlRendering::Unknown);
}

// The machine's own GL stack, asked the way the shell asks it where a render
// node exists: a device that leads to no DRM node has no GPU behind it, so
// whatever renderer it names is a software one.
TEST(GlDevicesTest, TheMachinesDevicesAnswerAndThoseWithoutHardwareRasteriseOnTheCpu) {
  const auto devices = glDevices();
  ASSERT_FALSE(devices.empty());
  bool answered = false;
  for (const GlDevice& device : devices) {
    if (!device.renderer) continue;
    answered = true;
    EXPECT_FALSE(device.renderer->empty());
    if (device.renderNode.empty()) {
      EXPECT_TRUE(isSoftwareRenderer(*device.renderer)) << *device.renderer;
    }
  }
  EXPECT_TRUE(answered);
}

// The engine's settings read the toolkit's, which needs a display.
using EngineTest = ToolkitTest;

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using Settings = std::unique_ptr<WebKitSettings, Unref>;

// The names of the properties and features in which two settings differ.
std::set<std::string> differences(WebKitSettings* one, WebKitSettings* other) {
  std::set<std::string> names;
  guint count = 0;
  GParamSpec** specs = g_object_class_list_properties(G_OBJECT_GET_CLASS(one), &count);
  for (guint i = 0; i < count; ++i) {
    // Deprecated properties are fixed and only warn when read.
    if ((specs[i]->flags & G_PARAM_READABLE) == 0 || (specs[i]->flags & G_PARAM_DEPRECATED) != 0)
      continue;
    GValue a = G_VALUE_INIT;
    GValue b = G_VALUE_INIT;
    g_value_init(&a, specs[i]->value_type);
    g_value_init(&b, specs[i]->value_type);
    g_object_get_property(G_OBJECT(one), specs[i]->name, &a);
    g_object_get_property(G_OBJECT(other), specs[i]->name, &b);
    if (g_param_values_cmp(specs[i], &a, &b) != 0) names.insert(specs[i]->name);
    g_value_unset(&a);
    g_value_unset(&b);
  }
  g_free(specs);
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (webkit_settings_get_feature_enabled(one, feature) !=
        webkit_settings_get_feature_enabled(other, feature)) {
      names.insert(std::string("feature ") + webkit_feature_get_identifier(feature));
    }
  }
  webkit_feature_list_unref(features);
  return names;
}

TEST_F(EngineTest, WhereGlRasterisesOnTheCpuThePageIsNotCompositedAndNothingElseChanges) {
  Settings chosen(makeViewSettings(GlRendering::Software));
  Settings defaults(webkit_settings_new());
  EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(chosen.get()),
            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The policy and the engine features it stands for (compositing, and the
  // scrolling thread that only composited pages have), and the pop-up
  // blocker switched off as everywhere.
  EXPECT_THAT(
      differences(chosen.get(), defaults.get()),
      ElementsAre("feature AcceleratedCompositing", "feature ForceCompositingMode",
                  "feature JavaScriptCanOpenWindowsAutomatically", "feature ThreadedScrolling",
                  "hardware-acceleration-policy", "javascript-can-open-windows-automatically"));
}

TEST_F(EngineTest, WhereAGpuDrawsOrItIsUnknownTheEnginesDefaultsStand) {
  Settings defaults(webkit_settings_new());
  for (GlRendering rendering : {GlRendering::Gpu, GlRendering::Unknown}) {
    Settings chosen(makeViewSettings(rendering));
    // Only the pop-up blocker is off (a setting and the feature behind it),
    // whatever draws the page.
    EXPECT_THAT(differences(chosen.get(), defaults.get()),
                ElementsAre("feature JavaScriptCanOpenWindowsAutomatically",
                            "javascript-can-open-windows-automatically"));
  }
}

TEST_F(EngineTest, CachesAreSizedForOneSitesDocuments) {
  std::unique_ptr<WebKitWebContext, Unref> context(webkit_web_context_new());
  applyEngineSettings(context.get());
  EXPECT_EQ(webkit_web_context_get_cache_model(context.get()), WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
}

// The engine's DMA-BUF renderer is switched off where GL rasterises on the
// CPU, and nowhere else; a value the user set stays in either case. What
// the program set for itself is left out of the environment of the
// programs it starts.
TEST(EngineEnvironmentTest, TheRendererIsOffOnlyWhereGlRasterisesOnTheCpu) {
  constexpr const char* kVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";
  const struct {
    GlRendering rendering;
    std::optional<std::string> user;
    std::optional<std::string> own;    // as the process has it
    std::optional<std::string> child;  // as a program it starts has it
  } cases[] = {
      {GlRendering::Software, std::nullopt, "1", std::nullopt},
      {GlRendering::Gpu, std::nullopt, std::nullopt, std::nullopt},
      {GlRendering::Unknown, std::nullopt, std::nullopt, std::nullopt},
      {GlRendering::Software, "0", "0", "0"},
      {GlRendering::Software, "1", "1", "1"},
      {GlRendering::Gpu, "1", "1", "1"},
  };
  for (const auto& c : cases) {
    constexpr const char* kRenderings[] = {"gpu", "software", "unknown"};
    SCOPED_TRACE(std::string(kRenderings[static_cast<int>(c.rendering)]) + ", user's value " +
                 c.user.value_or("unset"));
    const testing_support::ScopedEnv user(kVariable, c.user);
    prepareEngineEnvironment(c.rendering);
    const char* after = std::getenv(kVariable);
    EXPECT_EQ(after != nullptr ? std::optional<std::string>(after) : std::nullopt, c.own);
    std::optional<std::string> child;
    for (const std::string& entry : childEnvironment()) {
      if (entry.starts_with(std::string(kVariable) + "=")) child = entry.substr(entry.find('=') + 1);
    }
    EXPECT_EQ(child, c.child);
    EXPECT_EQ(ownVariables(), c.own != c.child ? std::vector<std::string>{kVariable}
                                               : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace vaelt::desktop
