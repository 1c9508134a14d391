// A running application for the update road without a window: the context
// built from real literals, facilities registered the way the shell does it,
// and a count of the clean-ups before exit.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "config/app_context.hpp"
#include "config/assets/asset_table.hpp"
#include "desktop/dialog.hpp"
#include "desktop/facility.hpp"
#include "desktop/shell_handle.hpp"
#include "desktop/updater_facility.hpp"

namespace vaelt::update::testing {

class NoOpener : public desktop::Opener {
 public:
  void openUrl(std::string_view, Done done) const override { done({}); }
};

// What a dialog facility was asked; it may outlive the facility.
class DialogLog {
 public:
  void add(desktop::MessageDialog dialog) {
    std::lock_guard lock(mutex_);
    asked_.push_back(std::move(dialog));
  }
  std::vector<desktop::MessageDialog> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<desktop::MessageDialog> asked_;
};

// The dialog facility, answering every question with `answer`.
class AnsweringDialog final : public desktop::Facility, public desktop::Dialog {
 public:
  explicit AnsweringDialog(std::expected<bool, std::string> answer,
                           std::shared_ptr<DialogLog> log = std::make_shared<DialogLog>())
      : answer_(std::move(answer)), log_(std::move(log)) {}
  std::string_view name() const override { return desktop::kDialogFacilityName; }
  std::expected<void, std::string> initialize(const json::Value&) override { return {}; }
  std::expected<bool, std::string> ask(const desktop::MessageDialog& dialog) const override {
    log_->add(dialog);
    return answer_;
  }
  std::vector<desktop::MessageDialog> asked() const { return log_->asked(); }

 private:
  std::expected<bool, std::string> answer_;
  std::shared_ptr<DialogLog> log_;
};

class TestShell : public desktop::Services {
 public:
  // The product's literals with `updaterSettings` in place of its own.
  static std::shared_ptr<TestShell> withUpdaterSettings(const json::Value& updaterSettings) {
    config::ContextLiterals literals = config::productLiterals();
    literals.updaterSettings = updaterSettings;
    auto context = config::tryBuildAppContext(config::compiledAssetTable(), literals);
    EXPECT_TRUE(context) << context.error().message;
    return std::make_shared<TestShell>(std::move(*context));
  }

  explicit TestShell(config::AppContext context) : context_(std::move(context)) {}

  // Registers `facility` with its plugin settings, as the shell does.
  void add(std::unique_ptr<desktop::Facility> facility) {
    const auto& plugins = context_.config.plugins;
    const auto found = plugins.find(std::string(facility->name()));
    const auto initialized =
        facility->initialize(found != plugins.end() ? found->second : json::Value());
    ASSERT_TRUE(initialized) << initialized.error();
    facilities_.push_back(std::move(facility));
  }

  const config::AppContext& context() const override { return context_; }
  const desktop::Opener& opener() const override { return opener_; }
  std::expected<std::filesystem::path, std::string> appConfigDir() const override {
    return std::unexpected("unknown path");
  }
  const desktop::Facility* facility(std::string_view name) const override {
    for (const auto& facility : facilities_) {
      if (facility->name() == name) return facility.get();
    }
    return nullptr;
  }
  void cleanUpBeforeExit() const override { ++cleanUps; }

  mutable std::atomic<int> cleanUps = 0;

 private:
  config::AppContext context_;
  NoOpener opener_;
  std::vector<std::unique_ptr<desktop::Facility>> facilities_;
};

// Waits until every handle of the shell is gone.
inline bool waitUntilReleased(const std::weak_ptr<const desktop::Services>& shell,
                              std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!shell.expired() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return shell.expired();
}

}  // namespace vaelt::update::testing
