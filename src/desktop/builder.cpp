/*
 * Builder methods return the builder itself so calls chain, and facilities keep their order of
 * addition.
 */
#include "desktop/builder.hpp"

namespace vaelt::desktop {

// The default hook succeeds without touching the App.
Builder::Builder() : setup_([](App&) -> std::expected<void, ShellError> { return {}; }) {}

Builder& Builder::facility(std::unique_ptr<Facility> facility) {
  facilities_.push_back(std::move(facility));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

std::vector<std::string_view> Builder::facilityNames() const {
  std::vector<std::string_view> names;
  for (const auto& facility : facilities_) names.push_back(facility->name());
  return names;
}

}  // namespace vaelt::desktop
