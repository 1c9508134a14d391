// A test of code that needs the toolkit: an Xvfb, a session bus (or the
// toolkit would start one of its own that outlives the test) and user folders
// the engine may write in, all of the test binary's own, then the toolkit
// started.
#pragma once

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "e2e/support/session.hpp"

namespace vaelt::desktop {

class ToolkitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const std::expected<void, std::string> started = startSession();
    ASSERT_TRUE(started) << started.error();
  }

 private:
  // The toolkit binds to its display once and for the rest of the process:
  // a display that went away after one test would end the process in the
  // next. So the first test starts what every test of the binary shares, and
  // it stops only when the process ends.
  struct Session {
    e2e::UserFolders folders;
    e2e::Display display;
    e2e::SessionBus bus;
  };

  static std::expected<void, std::string> startSession() {
    auto folders = e2e::UserFolders::create();
    if (!folders) return std::unexpected(folders.error());
    auto display = e2e::Display::start(folders->scratch());
    if (!display) return std::unexpected(display.error());
    e2e::Environment environment = folders->variables();
    environment["PATH"] = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    auto bus = e2e::SessionBus::start(folders->runtimeDir(), environment);
    if (!bus) return std::unexpected(bus.error());
    environment.merge(display->variables());
    environment["DBUS_SESSION_BUS_ADDRESS"] = bus->address();
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    static std::optional<Session> session;
    session.emplace(Session{std::move(*folders), std::move(*display), std::move(*bus)});
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("the toolkit did not start");
    return {};
  }
};

}  // namespace vaelt::desktop
