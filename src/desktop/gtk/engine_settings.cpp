// The engine settings the shell chooses, all in this file. The program shows
// one web service in one window that stays open all day beside the user's
// browser, so memory at rest is its main cost; no choice here turns a web
// feature off for the service's pages. The effects quoted were measured with
// tests/bench/startup.py on a machine without a GPU (PSS of the whole
// process tree, steady state after the load).
//
// The engine already shows the window's pages in one web process, also
// across a sign-in on another site and back, so nothing here asks for it.
#include "desktop/gtk/engine_settings.hpp"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <system_error>

#include "desktop/start_state.hpp"

namespace vaelt::desktop {
namespace {

// From EGL_EXT_device_drm_render_node, newer than the EGL headers at hand.
constexpr EGLint kDrmRenderNodeFile = 0x3377;

bool hasExtension(const char* list, std::string_view name) {
  if (list == nullptr) return false;
  std::string_view rest(list);
  while (!rest.empty()) {
    const auto end = rest.find(' ');
    if (rest.substr(0, end) == name) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

// The DRM node of an EGL device: its render node, else its primary node.
std::string drmNodeOf(EGLDeviceEXT device) {
  const char* extensions = eglQueryDeviceStringEXT(device, EGL_EXTENSIONS);
  if (hasExtension(extensions, "EGL_EXT_device_drm_render_node")) {
    if (const char* node = eglQueryDeviceStringEXT(device, kDrmRenderNodeFile)) return node;
  }
  if (hasExtension(extensions, "EGL_EXT_device_drm")) {
    if (const char* node = eglQueryDeviceStringEXT(device, EGL_DRM_DEVICE_FILE_EXT)) return node;
  }
  return {};
}

// GL_RENDERER of a context made on `device` without any surface, as the
// engine's own processes make theirs.
std::optional<std::string> rendererOf(EGLDeviceEXT device) {
  EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_DEVICE_EXT, device, nullptr);
  if (display == EGL_NO_DISPLAY) return std::nullopt;
  EGLint major = 0;
  EGLint minor = 0;
  if (eglInitialize(display, &major, &minor) == EGL_FALSE) return std::nullopt;
  std::optional<std::string> renderer;
  const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
  if (hasExtension(extensions, "EGL_KHR_surfaceless_context") &&
      hasExtension(extensions, "EGL_KHR_no_config_context") &&
      eglBindAPI(EGL_OPENGL_ES_API) == EGL_TRUE) {
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context != EGL_NO_CONTEXT) {
      if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_TRUE) {
        if (const auto* name = glGetString(GL_RENDERER)) {
          renderer = std::string(reinterpret_cast<const char*>(name));
        }
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      }
      eglDestroyContext(display, context);
    }
  }
  eglTerminate(display);
  return renderer;
}

}  // namespace

bool isSoftwareRenderer(std::string_view renderer) {
  std::string lower(renderer);
  std::ranges::transform(lower, lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (std::string_view name :
       {"llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader"}) {
    if (lower.find(name) != std::string::npos) return true;
  }
  return false;
}

std::vector<std::filesystem::path> renderNodes(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> nodes;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    if (entry->path().filename().string().starts_with("renderD")) nodes.push_back(entry->path());
  }
  std::ranges::sort(nodes);
  return nodes;
}

std::vector<GlDevice> glDevices() {
  std::vector<GlDevice> devices;
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!hasExtension(client, "EGL_EXT_device_enumeration") &&
      !hasExtension(client, "EGL_EXT_device_base")) {
    return devices;
  }
  if (!hasExtension(client, "EGL_EXT_platform_device")) return devices;
  EGLint count = 0;
  if (eglQueryDevicesEXT(0, nullptr, &count) == EGL_FALSE || count <= 0) return devices;
  std::vector<EGLDeviceEXT> found(static_cast<std::size_t>(count));
  if (eglQueryDevicesEXT(count, found.data(), &count) == EGL_FALSE) return devices;
  found.resize(static_cast<std::size_t>(std::max(count, 0)));
  for (EGLDeviceEXT device : found) {
    devices.push_back(GlDevice{.renderNode = drmNodeOf(device), .renderer = rendererOf(device)});
    // One GPU answers the question; waking a second one would only cost.
    const GlDevice& asked = devices.back();
    if (!asked.renderNode.empty() && asked.renderer && !isSoftwareRenderer(*asked.renderer)) break;
  }
  return devices;
}

GlRendering judgeGlRendering(bool anyRenderNode, const std::vector<GlDevice>& devices) {
  // Without a render node there is no GPU the engine could reach: its GL
  // would be a software rasteriser whatever the drivers say.
  if (!anyRenderNode) return GlRendering::Software;
  bool asked = false;
  bool unknown = false;
  for (const GlDevice& device : devices) {
    if (device.renderNode.empty()) continue;
    asked = true;
    if (!device.renderer) {
      unknown = true;
    } else if (!isSoftwareRenderer(*device.renderer)) {
      return GlRendering::Gpu;
    }
  }
  // A GPU whose driver is missing still ends on a software rasteriser; a
  // render node that no device could be asked about leaves it open.
  if (!asked || unknown) return GlRendering::Unknown;
  return GlRendering::Software;
}

GlRendering machineGlRendering() {
  static std::once_flag once;
  static GlRendering judged = GlRendering::Unknown;
  std::call_once(once, [] {
    const bool anyNode = !renderNodes("/dev/dri").empty();
    judged = judgeGlRendering(anyNode, anyNode ? glDevices() : std::vector<GlDevice>());
  });
  return judged;
}

void prepareEngineEnvironment(GlRendering rendering) {
  // Where GL rasterises on the CPU the views never composite (see
  // makeViewSettings), so the renderer that hands composited frames from the
  // web process to this one over DMA-BUF has nothing to carry. Yet the engine
  // sets it up with every web context, on the main thread before any view
  // exists, bringing up GL on the window system and asking it for buffer
  // formats: the web context took 0.3 s instead of 3 ms, and the first page
  // loaded about 0.2 s later (tests/bench/startup.py --phases); this process
  // also keeps the window system's GL library and about 9 MiB less. A value
  // the user set stays.
  if (rendering == GlRendering::Software) setOwnVariable("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
}

void applyEngineSettings(WebKitWebContext* context) {
  // One site's documents: the memory cache keeps fewer resources that no
  // page shows any more than a browser's, which expects to come back to many
  // sites'; the service's resources still come from the disk cache. Nothing
  // changes on a single page; after walking through 16 pages of 12 MB of
  // images each the web process holds about 9 MiB less.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
}

WebKitSettings* makeViewSettings(GlRendering rendering) {
  WebKitSettings* settings = webkit_settings_new();
  // Every request of a page for a new window must reach the new-window hook,
  // which decides it; the engine's own blocker would drop, unseen, those made
  // without a click (from a timer, after a fetch, a script's click on a link).
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  // Compositing the page's layers with GL pays for the GL driver's state,
  // the layers' buffers and their copies. Where GL rasterises on the CPU
  // that buys nothing over the engine drawing the page itself: without it
  // the benchmark's page takes 187 MiB instead of 275 at rest, and shows the
  // same pixels; WebGL, canvas and 2D transforms still work. What such a
  // machine gives up is the depth of CSS perspective, which is drawn flat.
  // Compositing on demand would keep that, but the engine asks for it as
  // soon as a page has a fixed element, a 3D or will-change hint or a
  // transform animation, as nearly every service's page has, and then
  // costs as much as always. Where a GPU does the work, or where it is
  // unknown, the engine keeps compositing.
  if (rendering == GlRendering::Software) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  return settings;
}

}  // namespace vaelt::desktop
