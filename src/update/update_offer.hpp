// What the update check hands back when an update is due: everything the
// download and the installer hand-over need, owned by the update task.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/updater_settings.hpp"
#include "lib/rfc3339/rfc3339.hpp"
#include "lib/url/url.hpp"
#include "update/request.hpp"

namespace vaelt::update {

// A release's publication date, as the manifest's RFC 3339 text gives it.
using DateTime = rfc3339::DateTime;

struct UpdateOffer {
  std::string version;  // announced, canonical, without leading "v"
  std::string target;   // "windows"
  url::Url downloadUrl;
  std::string signature;
  std::filesystem::path extractPath;
  config::UpdaterSettings settings;
  std::string appName;
  std::vector<std::string> installerArgs;
  std::vector<std::string> processArgs;  // program path first
  std::function<void()> onBeforeExit;    // the shell's clean-up before the process ends
  bool relaunchAfterInstall = true;
  std::optional<std::string> body;
  std::optional<DateTime> date;
  std::string rawJson;      // the answer's body, the JSON text as received
  RequestSettings request;  // the updater's
};

}  // namespace vaelt::update
