#include "lib/rfc3339/rfc3339.hpp"

#include <gtest/gtest.h>

namespace vaelt::rfc3339 {
namespace {

struct Good {
  const char* text;
  DateTime expected;
};

TEST(Rfc3339, ReadsDateTimesWithTheirOffsetAndFraction) {
  const Good cases[] = {
      {"2024-05-01T12:00:00Z", {2024, 5, 1, 12, 0, 0, 0, 0}},
      {"2024-05-01t12:00:00z", {2024, 5, 1, 12, 0, 0, 0, 0}},
      {"1985-04-12T23:20:50.52Z", {1985, 4, 12, 23, 20, 50, 520000000, 0}},
      {"1996-12-19T16:39:57-08:00", {1996, 12, 19, 16, 39, 57, 0, -480}},
      {"2024-01-01T00:00:00+09:30", {2024, 1, 1, 0, 0, 0, 0, 570}},
      {"2024-01-01T00:00:00-00:00", {2024, 1, 1, 0, 0, 0, 0, 0}},
      {"1990-12-31T23:59:60Z", {1990, 12, 31, 23, 59, 60, 0, 0}},
      {"2024-02-29T00:00:00.123456789123Z", {2024, 2, 29, 0, 0, 0, 123456789, 0}},
      {"2000-02-29T00:00:00.000000001Z", {2000, 2, 29, 0, 0, 0, 1, 0}},
      {"0000-01-01T00:00:00Z", {0, 1, 1, 0, 0, 0, 0, 0}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const auto parsed = parse(text);
    ASSERT_TRUE(parsed) << parsed.error().text();
    EXPECT_EQ(*parsed, expected);
  }
}

struct Bad {
  const char* text;
  const char* message;
};

TEST(Rfc3339, RefusesWithAMessageNamingThePlace) {
  const Bad cases[] = {
      {"2024-05-01", "premature end of input at offset 10, expected 'T' between date and time"},
      {"2024-05-01 12:00:00Z",
       "unexpected character ' ' at offset 10, expected 'T' between date and time"},
      {"", "premature end of input at offset 0, expected the year's four digits"},
      {"24-05-01T12:00:00Z",
       "unexpected character '-' at offset 2, expected the year's four digits"},
      {"2024-13-01T12:00:00Z", "month out of range: 13 at offset 5"},
      {"2024-00-01T12:00:00Z", "month out of range: 0 at offset 5"},
      {"2023-02-29T12:00:00Z", "day of the month out of range: 29 at offset 8"},
      {"1900-02-29T12:00:00Z", "day of the month out of range: 29 at offset 8"},
      {"2024-04-31T12:00:00Z", "day of the month out of range: 31 at offset 8"},
      {"2024-05-01T24:00:00Z", "hour out of range: 24 at offset 11"},
      {"2024-05-01T12:60:00Z", "minute out of range: 60 at offset 14"},
      {"2024-05-01T12:00:61Z", "second out of range: 61 at offset 17"},
      {"2024-05-01T12:00Z", "unexpected character 'Z' at offset 16, expected ':' after the minute"},
      {"2024-05-01T12:00:00",
       "premature end of input at offset 19, expected 'Z' or a UTC offset such as +09:00"},
      {"2024-05-01T12:00:00.Z",
       "unexpected character 'Z' at offset 20, expected a digit of the fractional seconds"},
      {"2024-05-01T12:00:00+0900",
       "unexpected character '0' at offset 22, expected ':' in the UTC offset"},
      {"2024-05-01T12:00:00+24:00", "offset hour out of range: 24 at offset 20"},
      {"2024-05-01T12:00:00+09:60", "offset minute out of range: 60 at offset 23"},
      {"2024-05-01T12:00:00Z ", "unexpected trailing input at offset 20"},
      {"2024-05-01T12:00:00\tZ",
       "unexpected character '\\x09' at offset 19, expected 'Z' or a UTC offset such as +09:00"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    const auto parsed = parse(text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().text(), message);
  }
}

}  // namespace
}  // namespace vaelt::rfc3339
