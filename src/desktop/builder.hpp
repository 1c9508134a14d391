// The shell's builder: the facilities and the setup hook the program sets
// before the shell is built. Holds the shell's defaults when made: no
// facility, and a setup hook that does nothing.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "desktop/app.hpp"
#include "desktop/facility.hpp"

namespace vaelt::desktop {

class Builder {
 public:
  Builder();

  // Adds the facility after every facility added before it.
  Builder& facility(std::unique_ptr<Facility> facility);
  // Replaces the setup hook.
  Builder& setup(SetupHook hook);

  std::vector<std::string_view> facilityNames() const;
  const SetupHook& setupHook() const { return setup_; }

  std::vector<std::unique_ptr<Facility>> takeFacilities() { return std::move(facilities_); }
  SetupHook takeSetupHook() { return std::move(setup_); }

 private:
  std::vector<std::unique_ptr<Facility>> facilities_;
  SetupHook setup_;
};

}  // namespace vaelt::desktop
