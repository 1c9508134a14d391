// vaelt-mark-bundle PROGRAM WORD: writes the three characters of WORD ("NSS",
// "DEB", ...) over the last three of the bundle-type marker in PROGRAM, in
// place. The marker must be there exactly once: a file without it is not the
// program, and one with two would leave it unclear which the updater reads.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "config/bundle_marker.hpp"

namespace {

using vaelt::config::kBundleMarkerLength;
using vaelt::config::kBundleMarkerPrefix;
using vaelt::config::kBundleWordLength;

int fail(const std::string& message) {
  std::fprintf(stderr, "vaelt-mark-bundle: %s\n", message.c_str());
  return 1;
}

bool isWordCharacter(char c) { return c > ' ' && c < 0x7F; }

// Offsets of the marker: the prefix, three characters and the text's end.
// The prefix alone (as the updater's comparison may keep it) is no marker.
std::vector<std::size_t> markerOffsets(std::string_view bytes) {
  std::vector<std::size_t> found;
  for (std::size_t at = bytes.find(kBundleMarkerPrefix); at != std::string_view::npos;
       at = bytes.find(kBundleMarkerPrefix, at + 1)) {
    if (at + kBundleMarkerLength >= bytes.size()) break;
    const std::string_view word = bytes.substr(at + kBundleMarkerPrefix.size(), kBundleWordLength);
    bool isMarker = bytes[at + kBundleMarkerLength] == '\0';
    for (const char c : word) isMarker = isMarker && c != '\0';
    if (isMarker) found.push_back(at);
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: vaelt-mark-bundle PROGRAM WORD (three characters, e.g. NSS)");
  const std::string path = argv[1];
  const std::string_view word = argv[2];
  if (word.size() != kBundleWordLength) {
    return fail("the bundle word must be " + std::to_string(kBundleWordLength) + " characters: \"" +
                std::string(word) + "\"");
  }
  for (const char c : word) {
    if (!isWordCharacter(c)) return fail("the bundle word must be printable ASCII without blanks");
  }

  const int file = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (file < 0) return fail("cannot open " + path + ": " + std::strerror(errno));
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(file, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail("cannot read " + path + ": " + std::strerror(errno));
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }

  const std::vector<std::size_t> offsets = markerOffsets(bytes);
  if (offsets.empty()) return fail("no bundle-type marker in " + path);
  if (offsets.size() > 1) {
    return fail("the bundle-type marker is in " + path + " " + std::to_string(offsets.size()) +
                " times; it must be there once");
  }

  const auto at = static_cast<off_t>(offsets.front() + kBundleMarkerPrefix.size());
  if (::pwrite(file, word.data(), word.size(), at) != static_cast<ssize_t>(word.size()) ||
      ::close(file) != 0) {
    return fail("cannot write " + path + ": " + std::strerror(errno));
  }
  return 0;
}
