/*
 * Parses one RFC 3339 date-time left to right with a cursor that only moves forward: each field is
 * read by its exact digit count and range-checked, and each separator is matched against a set of
 * accepted characters. Every failure becomes a ParseError carrying the cursor offset, which text()
 * later turns into a message. Fields with a fixed range go through field(); the day is checked by
 * hand because its upper bound depends on the year and month already read. The DateTime is filled
 * only after the trailing-input check passes.
 */
#include "lib/rfc3339/rfc3339.hpp"

#include <cstdio>

namespace vaelt::rfc3339 {
namespace {

using Kind = ParseError::Kind;

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not, as it is divisible by 100 but not by
// 400.
bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12 because kDays is indexed by month - 1; parse calls this only after
// field() has checked the month.
int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && isLeapYear(year)) return 29;
  return kDays[month - 1];
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::size_t offset() const { return at_; }
  bool atEnd() const { return at_ == text_.size(); }
  // Reads without a bounds check, so every caller tests atEnd() first.
  char peek() const { return text_[at_]; }

  // `count` digits as a number.
  std::expected<int, ParseError> digits(int count, std::string_view what) {
    int value = 0;
    // Reads exactly `count` digits and no more, so in "20245-01-01" the year is 2024 and the '5'
    // is then refused where '-' is expected.
    for (int i = 0; i < count; ++i) {
      if (atEnd()) return std::unexpected(endOfInput(what));
      const char c = text_[at_];
      if (!isDigit(c)) return std::unexpected(unexpected(what));
      value = value * 10 + (c - '0');
      ++at_;
    }
    return value;
  }

  // One of the characters of `accepted`.
  std::expected<char, ParseError> oneOf(std::string_view accepted, std::string_view what) {
    if (atEnd()) return std::unexpected(endOfInput(what));
    const char c = text_[at_];
    if (accepted.find(c) == std::string_view::npos) return std::unexpected(unexpected(what));
    ++at_;
    return c;
  }

  // A number read at `from` and found outside its range.
  static ParseError outOfRange(std::size_t from, std::string_view field, int value) {
    return ParseError{.kind = Kind::OutOfRange,
                      .offset = from,
                      .character = 0,
                      .expected = field,
                      .value = value};
  }

  ParseError endOfInput(std::string_view what) const {
    return ParseError{
        .kind = Kind::EndOfInput, .offset = at_, .character = 0, .expected = what, .value = 0};
  }
  // Reads the current byte, so this is valid only when not at the end; callers check atEnd()
  // before choosing this over endOfInput().
  ParseError unexpected(std::string_view what) const {
    return ParseError{.kind = Kind::Unexpected,
                      .offset = at_,
                      .character = text_[at_],
                      .expected = what,
                      .value = 0};
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// A number of `count` digits within [low, high].
std::expected<int, ParseError> field(Reader& reader, int count, std::string_view what,
                                     std::string_view name, int low, int high) {
  const std::size_t from = reader.offset();
  auto value = reader.digits(count, what);
  if (!value) return value;
  // Missing or non-digit input returns the reader's own error unchanged, so a range error is
  // reported only for a complete number.
  if (*value < low || *value > high) return std::unexpected(Reader::outOfRange(from, name, *value));
  return value;
}

// Printable ASCII other than the quote and the backslash shows as itself in single quotes; any
// other byte shows as '\xhh', e.g. a tab as '\x09'. Those six characters and the terminator fit
// the buffer of eight.
std::string shown(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7F && c != '\'' && c != '\\') return std::string("'") + c + "'";
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "'\\x%02x'", byte);
  return escaped;
}

}  // namespace

std::string ParseError::text() const {
  const std::string at = " at offset " + std::to_string(offset);
  switch (kind) {
    case Kind::EndOfInput:
      return "premature end of input" + at + ", expected " + std::string(expected);
    case Kind::Unexpected:
      return "unexpected character " + shown(character) + at + ", expected " +
             std::string(expected);
    case Kind::OutOfRange:
      return std::string(expected) + " out of range: " + std::to_string(value) + at;
    case Kind::TrailingInput:
      return "unexpected trailing input" + at;
  }
  // Reached only when kind holds none of the enumerators.
  return "invalid date-time" + at;
}

std::expected<DateTime, ParseError> parse(std::string_view text) {
  Reader in(text);
  DateTime result;
  // Turns an error taken from an expected<int> or expected<char> into the unexpected value this
  // function returns.
  const auto fail = [](ParseError error) { return std::unexpected(std::move(error)); };

  // full-date = date-fullyear "-" date-month "-" date-mday
  auto year = in.digits(4, "the year's four digits");
  if (!year) return fail(year.error());
  if (auto dash = in.oneOf("-", "'-' after the year"); !dash) return fail(dash.error());
  auto month = field(in, 2, "the month's two digits", "month", 1, 12);
  if (!month) return fail(month.error());
  if (auto dash = in.oneOf("-", "'-' after the month"); !dash) return fail(dash.error());
  // Taken before reading, so an out-of-range day reports its first digit: in
  // "2023-02-29T00:00:00Z" the day 29 exceeds February's 28, and the error is at offset 8.
  const std::size_t dayAt = in.offset();
  auto day = in.digits(2, "the day's two digits");
  if (!day) return fail(day.error());
  if (*day < 1 || *day > daysInMonth(*year, *month)) {
    return fail(Reader::outOfRange(dayAt, "day of the month", *day));
  }

  if (auto t = in.oneOf("Tt", "'T' between date and time"); !t) return fail(t.error());

  // partial-time = time-hour ":" time-minute ":" time-second [time-secfrac]
  auto hour = field(in, 2, "the hour's two digits", "hour", 0, 23);
  if (!hour) return fail(hour.error());
  if (auto colon = in.oneOf(":", "':' after the hour"); !colon) return fail(colon.error());
  auto minute = field(in, 2, "the minute's two digits", "minute", 0, 59);
  if (!minute) return fail(minute.error());
  if (auto colon = in.oneOf(":", "':' after the minute"); !colon) return fail(colon.error());
  // 60 is a leap second; which minutes may carry one is not known here.
  auto second = field(in, 2, "the second's two digits", "second", 0, 60);
  if (!second) return fail(second.error());
  // peek() needs the atEnd() test; the oneOf call below cannot fail because the byte is known to
  // be '.'.
  if (!in.atEnd() && in.peek() == '.') {
    (void)in.oneOf(".", "'.'");
    std::uint32_t nanosecond = 0;
    int read = 0;
    while (!in.atEnd() && isDigit(in.peek())) {
      // Digits past the ninth are consumed but not added, so ".1234567891" gives 123456789
      // nanoseconds.
      if (read < 9) {
        nanosecond = nanosecond * 10 + static_cast<std::uint32_t>(in.peek() - '0');
      }
      ++read;
      (void)in.oneOf("0123456789", "a digit");
    }
    // A dot with no digit after it: text ending at "00." is EndOfInput, while "00.Z" is Unexpected
    // at the 'Z'.
    if (read == 0) {
      constexpr std::string_view kFraction = "a digit of the fractional seconds";
      return fail(in.atEnd() ? in.endOfInput(kFraction) : in.unexpected(kFraction));
    }
    // Scales the value to nine digits: ".5" reads 5 from one digit and becomes 500000000.
    for (; read < 9; ++read) nanosecond *= 10;
    result.nanosecond = nanosecond;
  }

  // time-offset = "Z" / ("+" / "-") time-hour ":" time-minute
  auto sign = in.oneOf("Zz+-", "'Z' or a UTC offset such as +09:00");
  if (!sign) return fail(sign.error());
  if (*sign == '+' || *sign == '-') {
    auto offsetHour = field(in, 2, "the offset's hour", "offset hour", 0, 23);
    if (!offsetHour) return fail(offsetHour.error());
    if (auto colon = in.oneOf(":", "':' in the UTC offset"); !colon) return fail(colon.error());
    auto offsetMinute = field(in, 2, "the offset's minute", "offset minute", 0, 59);
    if (!offsetMinute) return fail(offsetMinute.error());
    // E.g. "-05:30" gives 330 minutes, stored as -330; "Z" leaves offsetMinutes at 0.
    const int minutes = *offsetHour * 60 + *offsetMinute;
    result.offsetMinutes = *sign == '-' ? -minutes : minutes;
  }
  // Anything after the offset, such as a blank after "Z", fails at the offset of its first byte.
  if (!in.atEnd()) {
    return fail(ParseError{.kind = Kind::TrailingInput,
                           .offset = in.offset(),
                           .character = 0,
                           .expected = {},
                           .value = 0});
  }

  result.year = *year;
  result.month = *month;
  result.day = *day;
  result.hour = *hour;
  result.minute = *minute;
  result.second = *second;
  return result;
}

}  // namespace vaelt::rfc3339
