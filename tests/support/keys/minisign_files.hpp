// Taking minisign files apart and putting them together again, for tests that
// damage one line or one field of a file the minisign tool wrote.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vaelt::testing_support {

// The lines of `text`, each without its LF; no empty line after a final LF.
inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The lines, each followed by `end` (the last one only if `finalEnd`).
inline std::string joinLines(const std::vector<std::string>& lines, std::string_view end = "\n",
                             bool finalEnd = true) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    text += lines[i];
    if (i + 1 < lines.size() || finalEnd) text += end;
  }
  return text;
}

// An Ed25519 signature with the group order added to its S half: the same
// point equation holds, so only the rule that S must be below the order can
// refuse it. `signature` is R then S, 64 bytes.
template <typename Bytes>
void addGroupOrderToS(Bytes& signature) {
  static constexpr std::array<std::uint8_t, 32> kOrder = {
      0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
      0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
      0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = static_cast<std::uint8_t>(signature[32 + i]) + kOrder[i] + carry;
    signature[32 + i] = static_cast<typename Bytes::value_type>(sum & 0xFF);
    carry = sum >> 8;
  }
}

}  // namespace vaelt::testing_support
