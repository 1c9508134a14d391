// What the tests that damage signatures, keys and packages share: the base64
// alphabet their edits stay within and a strict reading of what they made.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/base64/base64.hpp"

namespace vaelt::update::testing {

inline constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

inline std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The text the base64 holds; nothing where it is not canonical base64.
inline std::optional<std::string> strictDecode(std::string_view text) {
  const auto bytes = base64::decode(text);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace vaelt::update::testing
