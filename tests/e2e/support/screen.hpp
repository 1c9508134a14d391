// The test display as a user meets it: windows found by their process,
// clicks and keys the page cannot tell from a person's (XTEST events),
// the window manager's close request, and screenshots.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/support/channel.hpp"
#include "e2e/support/session.hpp"

// Xlib's connection to a display.
struct _XDisplay;

namespace vaelt::e2e {

struct WindowGeometry {
  unsigned long id;
  int x;
  int y;
  int width;
  int height;
};

class Screen {
 public:
  // `environment` reaches the display (DISPLAY, XAUTHORITY, PATH); the tools'
  // output goes through files in `scratch`.
  Screen(Environment environment, std::filesystem::path scratch)
      : environment_(std::move(environment)), scratch_(std::move(scratch)) {}

  // The largest visible window of process `pid`, once there is one.
  std::expected<WindowGeometry, std::string> windowOf(
      pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // The visible windows whose title matches `pattern` (a regular expression).
  std::expected<std::vector<WindowGeometry>, std::string> windowsNamed(
      std::string_view pattern) const;
  std::expected<WindowGeometry, std::string> geometry(unsigned long window) const;

  // Moves the pointer to (x, y) on the screen and clicks `button`.
  std::expected<void, std::string> click(int x, int y, int button = 1) const;
  // The smallest visible window of process `pid` that holds the screen
  // point (x, y): a dialog over the program's main window, say.
  std::expected<WindowGeometry, std::string> windowAt(pid_t pid, int x, int y) const;
  // Gives `window` the focus and presses `key` (a key symbol's name:
  // "Escape", "Return") as on the keyboard.
  std::expected<void, std::string> pressKey(unsigned long window, std::string_view key) const;
  // Asks `window` to close as a window manager does when the user closes it.
  std::expected<void, std::string> requestClose(unsigned long window) const;
  // Scrolls the element of `selector` into view in the program's main frame
  // (through `channel`) and clicks its centre: placed by the inner area's
  // position when the program's "window" event gives it, else by the frame
  // of the window of `pid`.
  std::expected<void, std::string> clickElement(Channel& channel, pid_t pid,
                                                std::string_view selector) const;

  // The pixels of a window as it shows now, 3 bytes (RGB) per pixel, row by row.
  struct Pixels {
    int width;
    int height;
    std::string rgb;
  };
  std::expected<Pixels, std::string> capture(unsigned long window) const;
  // Waits until `window` shows more than one colour and stays unchanged for
  // a moment: the web engine paints a while after the load has finished.
  std::expected<void, std::string> waitForPaint(
      unsigned long window, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  // A PNG of the whole screen, or of one window.
  std::expected<void, std::string> screenshot(const std::filesystem::path& png,
                                              std::optional<unsigned long> window = {}) const;

 private:
  std::expected<std::string, std::string> tool(std::string program,
                                               std::vector<std::string> args) const;
  std::expected<std::vector<WindowGeometry>, std::string> visibleWindowsOf(pid_t pid) const;
  Environment environment_;
  std::filesystem::path scratch_;
};

// The page's point (x, y) on the screen, for a web view of inner size
// innerWidth x innerHeight in `window`. Decorations the toolkit draws itself
// are taken to be a title bar on top and equal borders on the other sides.
std::pair<int, int> pageToScreen(const WindowGeometry& window, int innerWidth, int innerHeight,
                                 double x, double y);

// The same input on a connection of the caller's own (the toolkit's, say).
// The key goes through the display server's test extension after the focus,
// as a user's would: the toolkit ignores a key event sent to a window. The
// close request is WM_DELETE_WINDOW, sent through the display server.
std::expected<void, std::string> pressKey(_XDisplay* display, unsigned long window,
                                          std::string_view key);
void requestClose(_XDisplay* display, unsigned long window);

}  // namespace vaelt::e2e
