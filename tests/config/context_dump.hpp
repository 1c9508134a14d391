// A canonical description of a whole application context, for golden files
// and for comparing two contexts: JSON with every object's keys sorted, every
// field written, absent values as null and empty ones as "" or [].
#pragma once

#include <string>

#include "config/app_context.hpp"
#include "lib/json/json.hpp"

namespace vaelt::config {

json::Value dumpAppContext(const AppContext& context);

// The dump as text, two-space indented, with a final line feed. With
// `withPlaceholders`, the values that come from the build settings (entry
// URL, update endpoint, update public key) read {{VAELT_ENTRY_URL}},
// {{VAELT_UPDATE_ENDPOINT}} and {{VAELT_UPDATE_PUBKEY}}, so that one golden
// file fits every build.
std::string dumpText(const AppContext& context, bool withPlaceholders);

}  // namespace vaelt::config
