#include "lib/url/idna.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vaelt::url::idna {
namespace {

// Sample strings of RFC 3492, section 7.1.
TEST(Punycode, EncodesAndDecodesTheRfcSamples) {
  struct Case {
    std::u32string unicode;
    const char* encoded;
  };
  const Case cases[] = {
      {U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631"
       U"\u0628\u064A\u061F",
       "egbpdaj6bu4bxfgehfvwxn"},
      {U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
      {U"\u05DC\u05DE\u05D4\u05D4\u05DD\u05E4\u05E9\u05D5\u05D8\u05DC\u05D0\u05DE\u05D3\u05D1"
       U"\u05E8\u05D9\u05DD\u05E2\u05D1\u05E8\u05D9\u05EA",
       "4dbcagdahymbxekheh6e0a7fei0b"},
      {U"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b"},
      {U"\u3072\u3068\u3064\u5C4B\u6839\u306E\u4E0B2", "2-u9tlzr9756bt3uc0v"},
      {U"-> $1.00 <-", "-> $1.00 <--"},
      {U"\U0001F4A9", "ls8h"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(punycodeEncode(c.unicode), c.encoded);
    EXPECT_EQ(punycodeDecode(c.encoded), c.unicode) << c.encoded;
  }
  // Digits decode in either case.
  EXPECT_EQ(punycodeDecode("IHQWCRB4CV8A8DQG056PQJYE"), cases[1].unicode);
}

TEST(Punycode, RefusesMalformedInput) {
  const char* const cases[] = {
      "ls8h=",         // '=' is no digit
      "0",             // a number cut short
      "99999999999",   // overflows 32 bits
      "\xC3\xA9-abc",  // basic code points must be ASCII
  };
  for (const char* c : cases) EXPECT_FALSE(punycodeDecode(c).has_value()) << c;
}

TEST(DomainToAscii, MapsNormalisesAndEncodesEachLabel) {
  struct Case {
    const char* input;
    const char* output;  // nullptr: failure
  };
  const Case cases[] = {
      {"B\xC3\xBC"
       "cher.de",
       "xn--bcher-kva.de"},
      {"fa\xC3\x9F.de", "xn--fa-hia.de"},  // deviation characters are kept
      {"\xCE\xB2\xCF\x8C\xCE\xBB\xCE\xBF\xCF\x82.com", "xn--nxasmm1c.com"},
      {"\xE1\xBA\x9E.com", "xn--zca.com"},  // capital sharp s becomes the small one
      {"\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3\xE3\x80\x82"
       "com",
       "abc.com"},  // full width
      {"a\xC2\xAD"
       "b\xE2\x80\x8B"
       "c\xC3\xA9",
       "xn--abc-dma"},           // ignored code points vanish
      {"=\xCC\xB8", "xn--1ch"},  // composed after mapping
      {"xn--zca.\xC3\xA9", "xn--zca.xn--9ca"},
      // Labels that may not stand.
      {"xn--a.\xC3\xA9", nullptr},    // Punycode decoding to a disallowed code point
      {"xn--abc.\xC3\xA9", nullptr},  // Punycode decoding to ASCII
      {"xn--te\xC5\xA1la", nullptr},  // non-ASCII after "xn--"
      {"\xCC\x81"
       "a.com",
       nullptr},                      // a combining mark first
      {"\xE2\x80\xA5.com", nullptr},  // a dot leader is no label separator
      {"\xEF\xBF\xBD.com", nullptr},  // U+FFFD
      {"a\xE2\x80\xAE"
       "b.com",
       nullptr},                          // a bidi control
      {"\xE2\xBF\xB0.com", nullptr},      // an ideographic description character
      {"\xF3\xA0\x80\x81.com", nullptr},  // a tag character
      {"\xEE\x80\x80.com", nullptr},      // private use
  };
  for (const auto& c : cases) {
    const auto ascii = toAscii(c.input);
    if (c.output == nullptr) {
      EXPECT_FALSE(ascii.has_value()) << c.input << " gave " << *ascii;
    } else {
      EXPECT_EQ(ascii, c.output) << c.input;
    }
  }
}

// RFC 5892 appendix A: a zero-width joiner only after a virama; a zero-width
// non-joiner after a virama or between letters that join across it.
TEST(DomainToAscii, ChecksJoinerContext) {
  struct Case {
    const char* input;
    bool valid;
  };
  const Case cases[] = {
      {"\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D\xE0\xA4\xB7", true},  // क्‍ष: ZWJ after virama
      {"\xE0\xA4\x95\xE2\x80\x8D\xE0\xA4\xB7", false},             // ZWJ after a letter
      {"\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8C\xE0\xA4\xB7", true},  // ZWNJ after virama
      {"\xD8\xA8\xE2\x80\x8C\xD8\xA8", true},                      // ب‌ب: dual-joining pair
      {"\xD8\xA8\xE2\x80\x8C\xD9\x8E\xD8\xA8", true},              // a transparent mark between
      {"\xD8\xA7\xE2\x80\x8C\xD8\xA8", false},                     // ا joins only to the right
      {"\xE2\x80\x8C\xD8\xA8", false},                             // nothing before
      {"\xC3\xA9\xE2\x80\x8C", false},                             // nothing after
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toAscii(c.input).has_value(), c.valid) << c.input;
  }
}

// RFC 5893 section 2, applied to every label of a domain that holds
// right-to-left text.
TEST(DomainToAscii, ChecksTheBidiRule) {
  struct Case {
    const char* input;
    bool valid;
  };
  const Case cases[] = {
      {"\xD8\xB4\xD8\xA8\xD9\x83\xD8\xA9.com", true},  // شبكة.com
      {"\xD7\x90\xD7\x91.\xD7\x92", true},             // אב.ג
      {"\xD7\x90"
       "1",
       true},                      // ends in a European digit
      {"\xD7\x90\xD9\xA1", true},  // ends in an Arabic-Indic digit
      {"\xD7\x90"
       "1\xD9\xA1",
       false},  // both kinds of digit
      {"\xD9\x8A"
       "a",
       false},                     // left-to-right letter in a right-to-left label
      {"a\xD7\x90", false},        // right-to-left letter in a left-to-right label
      {"\xD9\xA1", false},         // a label may not start with a digit
      {"1.\xD7\x90", false},       // nor may another label of the domain
      {"\xD7\x90-", false},        // nor end in a neutral
      {"\xD7\x90\xCC\x81", true},  // a trailing mark is looked through
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toAscii(c.input).has_value(), c.valid) << c.input;
  }
}

}  // namespace
}  // namespace vaelt::url::idna
