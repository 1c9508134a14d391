// Shared pieces of the installer hand-over tests: an offer as the update
// check makes it.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/scoped_env.hpp"
#include "update/update_offer.hpp"

namespace vaelt::testing_support {

// A package's bytes written as text.
inline std::vector<std::uint8_t> bytesOf(std::string_view text) {
  return {text.begin(), text.end()};
}

inline update::UpdateOffer testOffer() {
  return update::UpdateOffer{
      .version = "1.4.0",
      .target = "windows",
      .downloadUrl = *url::Url::parse("https://download.vaelt.jp/desktop/Vaelt-1.4.0-setup.exe"),
      .signature = "",
      .extractPath = "/opt/vaelt",
      .settings = {},
      .appName = "Vaelt",
      .installerArgs = {},
      .processArgs = {"/opt/vaelt/vaelt-desktop"},
      .onBeforeExit = {},
      .relaunchAfterInstall = true,
      .body = {},
      .date = {},
      .rawJson = {},
      .request = update::requestSettings({}, *semver::Version::parse("0.2.3")),
  };
}

}  // namespace vaelt::testing_support
