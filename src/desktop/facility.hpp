// Facilities: named services registered with the shell, each reading its own
// settings from the configuration's plugin settings when it is registered.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/json.hpp"

namespace vaelt::url {
class Url;
}

namespace vaelt::desktop {

// A script that runs at the start of every document a window loads.
struct PageScript {
  std::string source;
  // Only in the top-level document, in none of its frames.
  bool mainFrameOnly = true;
};

class Facility {
 public:
  virtual ~Facility() = default;

  virtual std::string_view name() const = 0;

  // Reads the facility's settings: the plugin-settings value under its name,
  // null when the configuration has none. An error text makes the
  // registration fail with a description that names the facility.
  virtual std::expected<void, std::string> initialize(const json::Value& settings) = 0;

  // Scripts the facility adds to every window's pages.
  virtual std::vector<PageScript> pageScripts() const { return {}; }

  // Asked after a window's navigation hook has allowed a navigation; the
  // first facility (in order of registration) that refuses cancels it.
  virtual bool allowsNavigation(const url::Url& /*target*/) const { return true; }
};

}  // namespace vaelt::desktop
