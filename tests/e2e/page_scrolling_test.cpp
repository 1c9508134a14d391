// The service's page under the user's mouse wheel, in a real window: the page
// scrolls, and what the window shows afterwards is the part of the page it
// scrolled to, whichever way the engine draws on this machine.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>

#include "e2e/support/built_programs.hpp"
#include "e2e/support/harness.hpp"

namespace vaelt::e2e {
namespace {

using namespace std::chrono_literals;

constexpr auto kLoad = 30s;
constexpr int kBand = 200;  // page pixels per coloured band
constexpr std::array<const char*, 10> kColours = {"#c00000", "#00a000", "#0000c0", "#c0c000",
                                                  "#00c0c0", "#c000c0", "#804000", "#008080",
                                                  "#400080", "#808000"};

// The bands' colours as the display shows them: 8 bits per channel.
std::array<int, 3> rgbOf(std::string_view hex) {
  return {std::stoi(std::string(hex.substr(1, 2)), nullptr, 16),
          std::stoi(std::string(hex.substr(3, 2)), nullptr, 16),
          std::stoi(std::string(hex.substr(5, 2)), nullptr, 16)};
}

class PageScrollingTest : public EndToEndTest {};

TEST_F(PageScrollingTest, TheWheelScrollsTheDashboardAndTheWindowShowsWhereItScrolledTo) {
  std::string bands;
  for (const char* colour : kColours) {
    bands +=
        "<div style=\"height:" + std::to_string(kBand) + "px; background:" + colour + "\"></div>";
  }
  harness().standIn().page("/dashboard",
                           "<!doctype html><title>bands</title>"
                           "<body style=\"margin:0\">" +
                               bands + "</body>");
  auto path = builtProgram("vaelt-desktop-test");
  ASSERT_TRUE(path) << path.error();
  auto started = harness().launch(*path);
  ASSERT_TRUE(started) << started.error();
  auto& program = **started;
  auto& channel = program.channel;
  ASSERT_TRUE(channel.waitForEvent("load-finished", kLoad));

  const auto& screen = harness().screen();
  auto window = screen.windowOf(program.process.pid());
  ASSERT_TRUE(window) << window.error();
  ASSERT_TRUE(screen.waitForPaint(window->id));
  auto state = channel.windowState();
  ASSERT_TRUE(state) << state.error();

  // The colour the window shows at the inner area's point (x, y).
  auto shownAt = [&](const Screen::Pixels& pixels, int x, int y) {
    auto [screenX, screenY] = state->x && state->y
                                  ? std::pair{*state->x + x, *state->y + y}
                                  : pageToScreen(*window, state->width, state->height, x, y);
    const auto at = static_cast<std::size_t>(
        ((screenY - window->y) * pixels.width + (screenX - window->x)) * 3);
    return std::array<int, 3>{static_cast<unsigned char>(pixels.rgb[at]),
                              static_cast<unsigned char>(pixels.rgb[at + 1]),
                              static_cast<unsigned char>(pixels.rgb[at + 2])};
  };
  // The inner area's points down its middle, with the band each should show
  // for the page scrolled by `scrolled`.
  auto expectBands = [&](int scrolled) {
    auto pixels = screen.capture(window->id);
    ASSERT_TRUE(pixels) << pixels.error();
    for (int y = 50; y < state->height; y += 150) {
      // Away from the bands' edges, where a scaled or blended row may sit.
      if ((scrolled + y) % kBand < 10 || (scrolled + y) % kBand > kBand - 10) continue;
      const auto band = static_cast<std::size_t>((scrolled + y) / kBand);
      ASSERT_LT(band, kColours.size());
      EXPECT_EQ(shownAt(*pixels, state->width / 2, y), rgbOf(kColours[band]))
          << "at y " << y << " with the page scrolled by " << scrolled;
    }
  };
  expectBands(0);

  // Wheel steps over the middle of the page, as a user turns the wheel.
  auto [x, y] =
      state->x && state->y
          ? std::pair{*state->x + state->width / 2, *state->y + state->height / 2}
          : pageToScreen(*window, state->width, state->height, state->width / 2, state->height / 2);
  // Each step a pixel apart: the pointer's move is waited for, and a move to
  // where it already is never comes.
  for (int step = 0; step < 5; ++step) ASSERT_TRUE(screen.click(x, y + step, 5));

  // The page scrolls smoothly: wait until it has come to rest.
  int scrolled = 0;
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < deadline;) {
    auto now = channel.eval("Math.round(window.scrollY)");
    ASSERT_TRUE(now) << now.error();
    if (now->get<int>() > 0 && now->get<int>() == scrolled) break;
    scrolled = now->get<int>();
    std::this_thread::sleep_for(300ms);
  }
  ASSERT_GT(scrolled, 0);
  ASSERT_TRUE(screen.waitForPaint(window->id));
  expectBands(scrolled);

  ASSERT_TRUE(channel.close());
  EXPECT_EQ(program.process.waitFor(20s), (ExitStatus{.exited = true, .code = 0}));
}

}  // namespace
}  // namespace vaelt::e2e
