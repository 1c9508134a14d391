// Date-times in the Internet profile of ISO 8601 (RFC 3339, section 5.6):
// a full date, "T", a time of day with optional fractional seconds, and a UTC
// offset ("Z" or ±hh:mm). A date alone is not a date-time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vaelt::rfc3339 {

struct DateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  int second = 0;                // 60 for a leap second
  std::uint32_t nanosecond = 0;  // digits after the ninth are dropped
  int offsetMinutes = 0;         // east of UTC; "-00:00" reads as 0

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

struct ParseError {
  enum class Kind {
    EndOfInput,     // the text stops before `expected`
    Unexpected,     // `character` where `expected` should stand
    OutOfRange,     // `expected` names the field, `value` its number
    TrailingInput,  // something after a complete date-time
  };

  Kind kind = Kind::EndOfInput;
  std::size_t offset = 0;  // of the offending byte, or of the field
  char character = 0;      // Unexpected only
  std::string_view expected;
  int value = 0;  // OutOfRange only

  // "premature end of input at offset 10, expected 'T' between date and
  // time", "unexpected character ' ' at offset 10, expected 'T' between date
  // and time", "day of the month out of range: 30 at offset 8",
  // "unexpected trailing input at offset 20".
  std::string text() const;

  friend bool operator==(const ParseError&, const ParseError&) = default;
};

// The whole text must be one date-time. "T" and "Z" may be written in lower
// case; a blank in place of "T" is refused, as the grammar has none.
std::expected<DateTime, ParseError> parse(std::string_view text);

}  // namespace vaelt::rfc3339
