// A test of code that needs the toolkit: an Xvfb, a session bus (or the
// toolkit would start one of its own that outlives the test) and user folders
// the engine may write in, all of the test's own, then the toolkit started.
#pragma once

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <utility>

#include "e2e/support/session.hpp"

namespace vaelt::desktop {

class ToolkitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = e2e::UserFolders::create();
    ASSERT_TRUE(created) << created.error();
    folders_.emplace(std::move(*created));
    auto started = e2e::Display::start(folders_->scratch());
    ASSERT_TRUE(started) << started.error();
    display_.emplace(std::move(*started));
    e2e::Environment environment = folders_->variables();
    environment["PATH"] = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    auto bus = e2e::SessionBus::start(folders_->runtimeDir(), environment);
    ASSERT_TRUE(bus) << bus.error();
    bus_.emplace(std::move(*bus));
    environment.merge(display_->variables());
    environment["DBUS_SESSION_BUS_ADDRESS"] = bus_->address();
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }

 private:
  std::optional<e2e::UserFolders> folders_;
  std::optional<e2e::Display> display_;
  std::optional<e2e::SessionBus> bus_;
};

}  // namespace vaelt::desktop
