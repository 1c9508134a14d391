/*
 * Drives the test's X display. Windows are found, measured, clicked and captured by running
 * xdotool and import as child programs through run() with the screen's environment. Key presses
 * and close requests go straight over Xlib through onDisplay, which connects with the cookie from
 * the environment's authority file and turns server errors into failed results. clickElement joins
 * the two: it asks the page over the control channel where an element is, then turns that page
 * point into screen coordinates and clicks there.
 */
#include "e2e/support/screen.hpp"

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <thread>

// Last: their macros (None, Status, ...) would clash with names above.
#include <X11/Xauth.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace vaelt::e2e {
namespace {

// Reads the whitespace-separated decimal ids xdotool prints, stopping at the first token that is
// not a number. Empty text gives no ids.
std::vector<unsigned long> windowIds(const std::string& text) {
  std::vector<unsigned long> ids;
  std::istringstream lines(text);
  for (unsigned long id = 0; lines >> id;) ids.push_back(id);
  return ids;
}

// Connection closes its display when it goes out of scope, on every return path.
struct CloseConnection {
  void operator()(::Display* display) const { XCloseDisplay(display); }
};
using Connection = std::unique_ptr<::Display, CloseConnection>;

// A connection to the display `environment` names. Xlib would take the
// cookie from the file XAUTHORITY names in the test process's own
// environment; each test's display has a file of its own.
std::expected<Connection, std::string> connect(const Environment& environment) {
  const auto display = environment.find("DISPLAY");
  const auto authority = environment.find("XAUTHORITY");
  if (display == environment.end() || authority == environment.end()) {
    return std::unexpected("no DISPLAY and XAUTHORITY to reach the display");
  }
  const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(authority->second.c_str(), "rb"),
                                                   &std::fclose);
  if (!file) return std::unexpected("cannot read " + authority->second);
  // Reads every entry in the file. Each MIT-MAGIC-COOKIE-1 entry is set in turn, so the last one
  // read is the one XOpenDisplay uses.
  for (Xauth* entry = nullptr; (entry = XauReadAuth(file.get())) != nullptr;) {
    if (std::string_view(entry->name, entry->name_length) == "MIT-MAGIC-COOKIE-1") {
      XSetAuthorization(entry->name, entry->name_length, entry->data, entry->data_length);
    }
    XauDisposeAuth(entry);
  }
  Connection connection(XOpenDisplay(display->second.c_str()));
  if (!connection) return std::unexpected("cannot open the display " + display->second);
  return connection;
}

// Error code of the first server error since onDisplay cleared it. Later errors are ignored, so
// the message names the first.
int firstError = 0;

int recordError(::Display*, XErrorEvent* error) {
  if (firstError == 0) firstError = error->error_code;
  // Xlib ignores an error handler's return value; returning at all is what keeps the test process
  // running.
  return 0;
}

// Runs `send` on a connection to the display of `environment` and waits until
// the server has handled it. An error of the server is a failure of its own,
// not the end of the test process (Xlib's default).
template <typename Send>
std::expected<void, std::string> onDisplay(const Environment& environment, Send send) {
  auto connection = connect(environment);
  if (!connection) return std::unexpected(connection.error());
  ::Display* display = connection->get();
  firstError = 0;
  // The previous handler is restored after XSync, so errors outside this call go to it again.
  const auto previous = XSetErrorHandler(&recordError);
  std::expected<void, std::string> sent = send(display);
  // Waits until the server has handled everything sent, so errors caused by send reach recordError
  // before the check below.
  XSync(display, False);
  XSetErrorHandler(previous);
  // A failure reported by send itself takes precedence over a server error.
  if (sent && firstError != 0) {
    std::string text(256, '\0');
    XGetErrorText(display, firstError, text.data(), static_cast<int>(text.size()));
    sent = std::unexpected("the display server refused the request: " + std::string(text.c_str()));
  }
  return sent;
}

}  // namespace

// key is a keysym name such as Return. A name Xlib does not know, or a symbol with no key in the
// current mapping, gives code 0 and an error. Focus goes to the window first, then XTest fakes a
// press and a release as if from the keyboard.
std::expected<void, std::string> pressKey(::Display* display, unsigned long window,
                                          std::string_view key) {
  const KeySym symbol = XStringToKeysym(std::string(key).c_str());
  const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
  if (code == 0) return std::unexpected("no key " + std::string(key) + " on the keyboard");
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XFlush(display);
  return {};
}

// Sends WM_PROTOCOLS with WM_DELETE_WINDOW, as a window manager does for a close button. The
// program then decides how to close, instead of the window being destroyed outright.
void requestClose(::Display* display, unsigned long window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

// Runs a display tool with the screen's environment and a 30 s limit. Anything but exit status 0,
// the limit included, is an error carrying the command line and standard error; success gives
// standard output.
std::expected<std::string, std::string> Screen::tool(std::string program,
                                                     std::vector<std::string> args) const {
  std::string command = program;
  for (const auto& arg : args) command += " " + arg;
  auto result =
      run(program, std::move(args), entries(environment_), scratch_, std::chrono::seconds(30));
  if (!result) return std::unexpected(result.error());
  if (!result->status || *result->status != ExitStatus{.exited = true, .code = 0}) {
    return std::unexpected(command + " failed (" +
                           (result->status ? describe(*result->status) : "time limit") +
                           "): " + result->err);
  }
  return result->out;
}

std::expected<WindowGeometry, std::string> Screen::geometry(unsigned long window) const {
  // The --shell form prints KEY=value lines; fields not printed stay 0.
  auto text = tool("xdotool", {"getwindowgeometry", "--shell", std::to_string(window)});
  if (!text) return std::unexpected(text.error());
  WindowGeometry geometry{window, 0, 0, 0, 0};
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    auto name = line.substr(0, equals);
    // atoi yields 0 for text that is not a number.
    int value = std::atoi(line.c_str() + equals + 1);
    if (name == "X") geometry.x = value;
    if (name == "Y") geometry.y = value;
    if (name == "WIDTH") geometry.width = value;
    if (name == "HEIGHT") geometry.height = value;
  }
  return geometry;
}

std::expected<std::vector<WindowGeometry>, std::string> Screen::visibleWindowsOf(pid_t pid) const {
  // xdotool search exits with 1 when nothing matches.
  auto found = tool("xdotool", {"search", "--onlyvisible", "--pid", std::to_string(pid)});
  // Because search exits with 1 when nothing matches, a process with no visible window yet comes
  // back here as an error, which windowOf retries.
  if (!found) return std::unexpected(found.error());
  std::vector<WindowGeometry> windows;
  for (auto id : windowIds(*found)) {
    // A window may go between the search and the question.
    if (auto candidate = geometry(id)) windows.push_back(*candidate);
  }
  return windows;
}

// Retries every 50 ms until the limit. Of several visible windows the largest by area is taken;
// example: windows of 1024x768 and 10x10 give the first.
std::expected<WindowGeometry, std::string> Screen::windowOf(pid_t pid,
                                                            std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::string lastError;
  for (;;) {
    auto found = visibleWindowsOf(pid);
    std::optional<WindowGeometry> largest;
    if (found) {
      for (const auto& candidate : *found) {
        if (!largest || candidate.width * candidate.height > largest->width * largest->height) {
          largest = candidate;
        }
      }
    } else {
      // Kept to explain a timeout; a later success makes it irrelevant.
      lastError = found.error();
    }
    if (largest) return *largest;
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected("no visible window of process " + std::to_string(pid) + " (" +
                             lastError + ")");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::expected<std::vector<WindowGeometry>, std::string> Screen::windowsNamed(
    std::string_view pattern) const {
  std::vector<WindowGeometry> windows;
  auto found = tool("xdotool", {"search", "--onlyvisible", "--name", std::string(pattern)});
  // Any failure of the search, not only the exit status 1 of no match, is read as no windows. A
  // window that then cannot be measured is an error.
  if (!found) return windows;  // none matches
  for (auto id : windowIds(*found)) {
    auto candidate = geometry(id);
    if (!candidate) return std::unexpected(candidate.error());
    windows.push_back(*candidate);
  }
  return windows;
}

std::expected<void, std::string> Screen::click(int x, int y, int button) const {
  // --sync waits until the pointer has reached the point before the click is sent.
  auto done = tool("xdotool", {"mousemove", "--sync", std::to_string(x), std::to_string(y), "click",
                               std::to_string(button)});
  if (!done) return std::unexpected(done.error());
  return {};
}

// Bounds are half-open, and the smallest window holding the point wins. Example: point (100, 100)
// lies inside 0,0 1024x768 and 50,50 200x100; their areas are 786432 and 20000, so the second is
// taken.
std::expected<WindowGeometry, std::string> Screen::windowAt(pid_t pid, int x, int y) const {
  auto found = visibleWindowsOf(pid);
  if (!found) return std::unexpected(found.error());
  std::optional<WindowGeometry> smallest;
  for (const auto& candidate : *found) {
    const bool holds = x >= candidate.x && x < candidate.x + candidate.width && y >= candidate.y &&
                       y < candidate.y + candidate.height;
    if (holds &&
        (!smallest || candidate.width * candidate.height < smallest->width * smallest->height)) {
      smallest = candidate;
    }
  }
  if (!smallest) {
    return std::unexpected("no visible window of process " + std::to_string(pid) + " at (" +
                           std::to_string(x) + ", " + std::to_string(y) + ")");
  }
  return *smallest;
}

std::expected<void, std::string> Screen::pressKey(unsigned long window,
                                                  std::string_view key) const {
  return onDisplay(environment_,
                   [&](::Display* display) { return e2e::pressKey(display, window, key); });
}

std::expected<void, std::string> Screen::requestClose(unsigned long window) const {
  return onDisplay(environment_, [&](::Display* display) -> std::expected<void, std::string> {
    e2e::requestClose(display, window);
    return {};
  });
}

// Reckons the web area's origin from the window frame: equal side borders, and the rest of the
// extra height above the area. Example: for a 1030x800 window at (10, 20) showing a 1024x768 page,
// border is 3 and top is 800 - 768 - 3 = 29, so page point (100.4, 50.6) goes to (113, 100).
std::pair<int, int> pageToScreen(const WindowGeometry& window, int innerWidth, int innerHeight,
                                 double x, double y) {
  int border = std::max(0, (window.width - innerWidth) / 2);
  int top = std::max(0, window.height - innerHeight - border);
  return {window.x + border + static_cast<int>(std::lround(x)),
          window.y + top + static_cast<int>(std::lround(y))};
}

// The script scrolls the element so its centre is in view, then returns that centre in viewport
// coordinates together with the viewport's size. The selector goes in as a JSON string, which
// quotes and escapes it as a JavaScript literal.
std::expected<void, std::string> Screen::clickElement(Channel& channel, pid_t pid,
                                                      std::string_view selector) const {
  // The value comes back as a JSON text, whatever the program does with
  // objects.
  std::string script = "(() => { const e = document.querySelector(" + Json(selector).dump() +
                       "); if (!e) return null; e.scrollIntoView({block: 'center', inline: "
                       "'center'}); const r = e.getBoundingClientRect(); return "
                       "JSON.stringify({x: r.left + r.width / 2, y: r.top + r.height / 2, "
                       "w: window.innerWidth, h: window.innerHeight}); })()";
  auto value = channel.eval(script);
  if (!value) return std::unexpected("locating " + std::string(selector) + ": " + value.error());
  // The channel may hand back the JSON text as a string or as an already parsed value. Either way,
  // box ends up an object with x, y, w and h, or something else when the script returned null.
  Json box = value->is_string() ? Json::parse(value->get<std::string>(), nullptr, false) : *value;
  if (!box.is_object() || !box.contains("x")) {
    return std::unexpected("no element " + std::string(selector) + " (" + value->dump() + ")");
  }
  double pageX = box["x"].get<double>();
  double pageY = box["y"].get<double>();
  // Where the program tells where its inner area is, that is exact;
  // otherwise it is reckoned from the window's frame.
  auto state = channel.windowState();
  // When the state gives x and y, they are taken as the web area's screen origin, and the page
  // point is simply added to them.
  if (state && state->x && state->y) {
    return click(*state->x + static_cast<int>(std::lround(pageX)),
                 *state->y + static_cast<int>(std::lround(pageY)));
  }
  // Otherwise the frame of the process's largest visible window is used.
  auto window = windowOf(pid);
  if (!window) return std::unexpected(window.error());
  auto [x, y] = pageToScreen(*window, box["w"].get<int>(), box["h"].get<int>(), pageX, pageY);
  return click(x, y);
}

std::expected<Screen::Pixels, std::string> Screen::capture(unsigned long window) const {
  auto size = geometry(window);
  if (!size) return std::unexpected(size.error());
  auto raw = tool("import", {"-window", std::to_string(window), "-depth", "8", "rgb:-"});
  if (!raw) return std::unexpected(raw.error());
  // At depth 8 in rgb form, import writes 3 bytes per pixel; any other size, such as after a
  // resize between the two calls, is an error. Example: 1024x768 gives 2359296 bytes.
  auto expected =
      static_cast<std::size_t>(size->width) * static_cast<std::size_t>(size->height) * 3;
  if (raw->size() != expected) {
    return std::unexpected("a capture of " + std::to_string(raw->size()) + " bytes for a " +
                           std::to_string(size->width) + "x" + std::to_string(size->height) +
                           " window");
  }
  return Pixels{size->width, size->height, std::move(*raw)};
}

std::expected<void, std::string> Screen::waitForPaint(unsigned long window,
                                                      std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::string previous;
  for (;;) {
    auto pixels = capture(window);
    if (!pixels) return std::unexpected(pixels.error());
    const auto& rgb = pixels->rgb;
    bool uniform = true;
    // Compares every pixel with the first and stops at the first difference.
    for (std::size_t i = 3; i + 2 < rgb.size() && uniform; i += 3) {
      uniform = rgb.compare(i, 3, rgb, 0, 3) == 0;
    }
    // Painted means more than one colour and the same picture as 150 ms earlier. The first round
    // can never match, since previous starts empty.
    if (!uniform && rgb == previous) return {};
    if (std::chrono::steady_clock::now() >= deadline) {
      // The error names what the last capture showed.
      return std::unexpected(uniform ? "the window shows one colour only"
                                     : "the window's picture keeps changing");
    }
    previous = rgb;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
}

std::expected<void, std::string> Screen::screenshot(const std::filesystem::path& png,
                                                    std::optional<unsigned long> window) const {
  // Without a window, the root window, that is the whole screen, is captured. The png: prefix sets
  // the format whatever the file's extension.
  auto done =
      tool("import", {"-window", window ? std::to_string(*window) : "root", "png:" + png.string()});
  if (!done) return std::unexpected(done.error());
  return {};
}

}  // namespace vaelt::e2e
