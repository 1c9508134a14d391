// The bundle-type marker: a 27-character text in the program image whose last
// three characters the packaging step writes after the link, naming the kind
// of installer that delivered the program. Shared by the updater, which reads
// it, and the tool that writes it.
#pragma once

#include <cstddef>
#include <string_view>

namespace vaelt::config {

inline constexpr std::string_view kBundleMarkerPrefix = "VAELT-BUNDLE-TYPE-MARKER";
inline constexpr std::size_t kBundleMarkerLength = 27;
inline constexpr std::size_t kBundleWordLength = kBundleMarkerLength - kBundleMarkerPrefix.size();
static_assert(kBundleMarkerPrefix.size() == 24);

}  // namespace vaelt::config
