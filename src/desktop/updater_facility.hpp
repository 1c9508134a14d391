// The updater facility as the shell registers it: it reads and keeps the
// updater settings, which the update task reaches through its shell handle.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "config/updater_settings.hpp"
#include "desktop/facility.hpp"

namespace vaelt::desktop {

inline constexpr std::string_view kUpdaterFacilityName = "updater";

class UpdaterFacility final : public Facility {
 public:
  std::string_view name() const override { return kUpdaterFacilityName; }
  std::expected<void, std::string> initialize(const json::Value& settings) override;

  // Present once the facility has been registered.
  const std::optional<config::UpdaterSettings>& settings() const { return settings_; }

 private:
  std::optional<config::UpdaterSettings> settings_;
};

}  // namespace vaelt::desktop
