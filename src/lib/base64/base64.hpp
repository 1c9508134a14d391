// Base64 with the standard alphabet of RFC 4648, strictly: padding is
// required, the unused bits of the last symbol must be zero, and no other
// character (no line break, no blank) may appear anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vaelt::base64 {

struct DecodeError {
  enum class Kind {
    InvalidSymbol,      // a byte outside the alphabet, or a "=" where it may not stand
    InvalidLength,      // a last group of a single symbol
    InvalidLastSymbol,  // the last symbol has bits left over
    InvalidPadding,     // padding missing or surplus
  };

  Kind kind = Kind::InvalidSymbol;
  std::uint8_t byte = 0;    // InvalidSymbol, InvalidLastSymbol
  std::size_t offset = 0;   // InvalidSymbol, InvalidLastSymbol: zero-based position
  std::size_t length = 0;   // InvalidLength: the number of symbols read

  // "Invalid symbol {byte}, offset {offset}.", "Invalid input length: {length}",
  // "Invalid last symbol {byte}, offset {offset}." or "Invalid padding".
  std::string text() const;

  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

std::expected<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text);

// Padded standard-alphabet text of `bytes`.
std::string encode(std::string_view bytes);

}  // namespace vaelt::base64
