// ASCII classes, case mapping and hex digits for byte-wise parsers and
// writers. The tests take an int, so that a parser may pass its end-of-input
// value (any negative number), which is in no class; a char passes as is.
#pragma once

#include <cstddef>
#include <string_view>

namespace vaelt::text {

constexpr bool isAsciiDigit(int c) { return c >= '0' && c <= '9'; }
constexpr bool isAsciiUpperAlpha(int c) { return c >= 'A' && c <= 'Z'; }
constexpr bool isAsciiLowerAlpha(int c) { return c >= 'a' && c <= 'z'; }
constexpr bool isAsciiAlpha(int c) { return isAsciiUpperAlpha(c) || isAsciiLowerAlpha(c); }
constexpr bool isAsciiAlphanumeric(int c) { return isAsciiAlpha(c) || isAsciiDigit(c); }
constexpr bool isAsciiHexDigit(int c) {
  return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// `c` with an upper-case ASCII letter made lower-case; any other byte as is.
constexpr char asciiLower(int c) {
  return static_cast<char>(isAsciiUpperAlpha(c) ? c + ('a' - 'A') : c);
}

// Equal when the texts differ at most in the case of ASCII letters.
constexpr bool asciiEqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

// The value of an ASCII hex digit, which `c` must be.
constexpr unsigned hexDigitValue(int c) {
  if (isAsciiDigit(c)) return static_cast<unsigned>(c - '0');
  return static_cast<unsigned>(asciiLower(c) - 'a' + 10);
}

// The hex digit of a value below 16.
constexpr char lowerHexDigit(unsigned value) { return "0123456789abcdef"[value & 0xF]; }
constexpr char upperHexDigit(unsigned value) { return "0123456789ABCDEF"[value & 0xF]; }

}  // namespace vaelt::text
