/*
 * Parses the updater settings when the facility is registered and keeps them; a parse failure
 * returns its text and leaves settings_ empty.
 */
#include "desktop/updater_facility.hpp"

namespace vaelt::desktop {

std::expected<void, std::string> UpdaterFacility::initialize(const json::Value& settings) {
  auto read = config::readUpdaterSettings(settings);
  if (!read) return std::unexpected(std::move(read.error()));
  settings_ = std::move(*read);
  return {};
}

}  // namespace vaelt::desktop
