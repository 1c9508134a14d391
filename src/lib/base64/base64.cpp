/*
 * Decodes and encodes base64 with its 64-symbol alphabet and "=" padding. decode first checks the
 * whole text and returns the highest-ranked fault as a DecodeError, then unpacks each four symbols
 * into three bytes. encode packs each three bytes into four symbols and pads a short tail.
 * DecodeError::text turns each fault into a message.
 */
#include "lib/base64/base64.hpp"

#include <array>

namespace vaelt::base64 {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kNotSymbol = 0xFF;
constexpr std::uint8_t kPad = '=';

// Built at compile time: each alphabet byte maps to its index 0 to 63, every other byte to
// kNotSymbol.
constexpr std::array<std::uint8_t, 256> kValues = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(kNotSymbol);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return values;
}();

std::uint8_t valueOf(char c) { return kValues[static_cast<unsigned char>(c)]; }

DecodeError invalidSymbol(std::uint8_t byte, std::size_t offset) {
  return {.kind = DecodeError::Kind::InvalidSymbol, .byte = byte, .offset = offset};
}

}  // namespace

std::expected<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text) {
  // The whole text is classified before anything is decoded, so the error
  // reported does not depend on where decoding would have stopped: a foreign
  // byte anywhere beats a misplaced "=", which beats the length and padding
  // rules, which beat leftover bits.
  std::size_t symbols = 0;
  std::size_t pads = 0;
  std::size_t firstPad = text.size();
  bool symbolAfterPad = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (valueOf(text[i]) != kNotSymbol) {
      ++symbols;
      if (pads != 0) symbolAfterPad = true;
    } else if (static_cast<unsigned char>(text[i]) == kPad) {
      // Only the first "=" position is kept; it is the offset reported when a symbol follows
      // padding.
      if (pads++ == 0) firstPad = i;
    } else {
      return std::unexpected(invalidSymbol(static_cast<std::uint8_t>(text[i]), i));
    }
  }
  // For example, "AB=C" fails here as InvalidSymbol with the byte of "=" at offset 2.
  if (symbolAfterPad) return std::unexpected(invalidSymbol(kPad, firstPad));
  // One leftover symbol carries 6 bits, too few for a byte, so a count of 1 mod 4 is never valid;
  // "AAAAA" reports length 5.
  if (symbols % 4 == 1) {
    return std::unexpected(
        DecodeError{.kind = DecodeError::Kind::InvalidLength, .length = symbols});
  }
  // The padding must fill the last group to four: 2 leftover symbols need "==", 3 need "=", and
  // none need no padding.
  if (pads != (4 - symbols % 4) % 4) {
    return std::unexpected(DecodeError{.kind = DecodeError::Kind::InvalidPadding});
  }

  // Every symbol now precedes every "=", so the symbols are text[0, symbols).
  const std::size_t whole = symbols / 4 * 4;
  const std::size_t rest = symbols - whole;  // 0, 2 or 3
  std::uint32_t last = 0;
  for (std::size_t k = 0; k < rest; ++k) {
    // The leftover symbols fill the top of a 24-bit word, 6 bits each from bit 23 down.
    last |= std::uint32_t{valueOf(text[whole + k])} << (18 - 6 * k);
  }
  // The bits below the last whole byte must be zero: 2 symbols give 12 bits, of which only bits 23
  // to 16 form a byte, so the low 16 must be clear; 3 symbols give 18 bits, so the low 8 must be
  // clear.
  if ((last & (rest == 2 ? 0xFFFFu : 0xFFu)) != 0) {
    return std::unexpected(DecodeError{.kind = DecodeError::Kind::InvalidLastSymbol,
                                       .byte = static_cast<std::uint8_t>(text[symbols - 1]),
                                       .offset = symbols - 1});
  }

  // Output size: 3 bytes per whole group plus rest - 1 for a partial one, e.g. 6 symbols give 3 +
  // 1 = 4 bytes.
  std::vector<std::uint8_t> out(whole / 4 * 3 + (rest == 0 ? 0 : rest - 1));
  std::uint8_t* at = out.data();
  for (std::size_t i = 0; i < whole; i += 4) {
    const std::uint32_t group = std::uint32_t{valueOf(text[i])} << 18 |
                                std::uint32_t{valueOf(text[i + 1])} << 12 |
                                std::uint32_t{valueOf(text[i + 2])} << 6 | valueOf(text[i + 3]);
    *at++ = static_cast<std::uint8_t>(group >> 16);
    *at++ = static_cast<std::uint8_t>(group >> 8);
    *at++ = static_cast<std::uint8_t>(group);
  }
  if (rest >= 2) *at++ = static_cast<std::uint8_t>(last >> 16);
  if (rest == 3) *at = static_cast<std::uint8_t>(last >> 8);
  return out;
}

std::string encode(std::string_view bytes) {
  std::string out;
  // Room for ceil(n / 3) * 4 symbols, e.g. 4 bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto at = [&](std::size_t i) -> std::uint32_t {
    return static_cast<unsigned char>(bytes[i]);
  };
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(group >> shift) & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  // A one-byte tail gives two symbols and "==", a two-byte tail three symbols and "=".
  const std::uint32_t group = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
  out.push_back(kAlphabet[(group >> 18) & 63]);
  out.push_back(kAlphabet[(group >> 12) & 63]);
  out.push_back(rest == 2 ? kAlphabet[(group >> 6) & 63] : '=');
  out.push_back('=');
  return out;
}

std::string DecodeError::text() const {
  switch (kind) {
    case Kind::InvalidSymbol:
      return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
    case Kind::InvalidLength:
      return "Invalid input length: " + std::to_string(length);
    case Kind::InvalidLastSymbol:
      return "Invalid last symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) +
             ".";
    case Kind::InvalidPadding:
      return "Invalid padding";
  }
  // Returned only for a kind outside the enumerators, since the switch has no default.
  return "Invalid padding";
}

}  // namespace vaelt::base64
