// The headers the shell's asset server adds to the pages it serves.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "config/app_config.hpp"
#include "config/assets/asset_table.hpp"

namespace vaelt::desktop {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A Content-Security-Policy header when the configuration has a policy (a
// directive map gets the page's script and style hashes added to
// "script-src" and "style-src"), then every configured response header that
// is present, in the record's order. Nothing when neither is configured.
HeaderList assetResponseHeaders(const config::AppConfig& config,
                                const std::vector<config::ScriptHash>& hashes);

}  // namespace vaelt::desktop
