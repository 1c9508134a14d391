// The web engine's settings for a window that shows one web service all day:
// what the shell changes from the engine's defaults, and how it finds out
// whether a GPU draws on this machine.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vaelt::desktop {

// Who would draw the pages' layers if the engine composited them with GL.
enum class GlRendering {
  Gpu,
  // The GL stack rasterises on the CPU (llvmpipe and its kin).
  Software,
  // No renderer could be asked; the engine's own default stands.
  Unknown,
};

// A GL device as EGL lists it: the DRM node (render node, else primary node)
// that leads to its hardware, empty for a device that has none, and the GL renderer its driver
// names, when a context could be made on it.
struct GlDevice {
  std::string renderNode;
  std::optional<std::string> renderer;
};

// Whether a GL_RENDERER text names a rasteriser that runs on the CPU.
bool isSoftwareRenderer(std::string_view renderer);

// The DRI render nodes ("renderD128", ...) in `folder`, sorted.
std::vector<std::filesystem::path> renderNodes(const std::filesystem::path& folder);

// The machine's EGL devices in EGL's order, each asked for its renderer,
// up to the first that leads to a DRM node and names a hardware renderer.
// Loads the GL driver of each device asked.
std::vector<GlDevice> glDevices();

// Judges the machine from whether it has any render node and from its
// devices: a GPU when a device with a DRM node names a hardware renderer,
// software when every such device names a software one.
GlRendering judgeGlRendering(bool anyRenderNode, const std::vector<GlDevice>& devices);

// The judgement for this machine, made once per process. Without a render
// node it asks no GL driver at all.
GlRendering machineGlRendering();

// Sets what the engine reads from the environment, on a machine whose GL is
// `rendering`, for this process alone: the programs it starts do not get it
// (setOwnVariable). Call before the toolkit starts and before any web
// context exists.
void prepareEngineEnvironment(GlRendering rendering);

// Sets the context-wide choices on a fresh web context, before it has a view.
void applyEngineSettings(WebKitWebContext* context);

// The settings of the shell's web views on a machine whose GL is `rendering`.
// The caller owns the returned reference.
WebKitSettings* makeViewSettings(GlRendering rendering);

}  // namespace vaelt::desktop
