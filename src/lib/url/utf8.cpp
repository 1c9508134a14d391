/*
 * Checks, decodes and repairs UTF-8: expectedLength reads the length a lead byte promises,
 * secondByteFits narrows the second byte, and utf8SequenceLength adds the continuation checks.
 * decodeUtf8 gives up on the first bad sequence, while repairUtf8 keeps good sequences and
 * replaces each stretch that illFormedLength measures with one U+FFFD.
 */
#include "lib/url/utf8.hpp"

namespace vaelt::url {
namespace {

unsigned char byteAt(std::string_view text, std::size_t at) {
  return static_cast<unsigned char>(text[at]);
}

// The Encoding Standard's bounds for the second byte of a sequence.
bool secondByteFits(unsigned char lead, unsigned char second) {
  if (lead == 0xE0) return second >= 0xA0 && second <= 0xBF;
  if (lead == 0xED) return second >= 0x80 && second <= 0x9F;
  if (lead == 0xF0) return second >= 0x90 && second <= 0xBF;
  if (lead == 0xF4) return second >= 0x80 && second <= 0x8F;
  return second >= 0x80 && second <= 0xBF;
}

// C0, C1, F5 to FF and a lone continuation byte 80 to BF start no sequence and give 0.
std::size_t expectedLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// How many bytes from `at` form the maximal prefix of a valid sequence (at
// least 1): the stretch that one U+FFFD replaces.
std::size_t illFormedLength(std::string_view text, std::size_t at) {
  const unsigned char lead = byteAt(text, at);
  const std::size_t want = expectedLength(lead);
  // Example: E0 41 gives 1, since 41 is outside A0 to BF, so 41 is read again as the next
  // character.
  if (want == 0 || at + 1 >= text.size() || !secondByteFits(lead, byteAt(text, at + 1))) return 1;
  std::size_t length = 2;
  while (length < want && at + length < text.size() && (byteAt(text, at + length) & 0xC0) == 0x80) {
    ++length;
  }
  return length;
}

}  // namespace

std::size_t utf8SequenceLength(std::string_view text, std::size_t at) {
  const unsigned char lead = byteAt(text, at);
  const std::size_t want = expectedLength(lead);
  // An ASCII byte gives 1; a bad lead, or a sequence cut off by the end of the text, gives 0.
  if (want <= 1 || at + want > text.size()) return want == 1 ? 1 : 0;
  if (!secondByteFits(lead, byteAt(text, at + 1))) return 0;
  for (std::size_t i = 2; i < want; ++i) {
    if ((byteAt(text, at + i) & 0xC0) != 0x80) return 0;
  }
  return want;
}

std::optional<std::u32string> decodeUtf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8SequenceLength(text, at);
    if (length == 0) return std::nullopt;
    char32_t cp = byteAt(text, at);
    if (length > 1) {
      // The mask keeps the lead's payload bits (0x1F, 0x0F or 0x07); C3 A9 gives 0x03 << 6 | 0x29
      // = U+00E9.
      cp &= 0x7Fu >> length;
      for (std::size_t i = 1; i < length; ++i) cp = (cp << 6) | (byteAt(text, at + i) & 0x3F);
    }
    out.push_back(cp);
    at += length;
  }
  return out;
}

std::string repairUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8SequenceLength(text, at);
    if (length > 0) {
      out.append(text.substr(at, length));
      at += length;
    } else {
      out.append("\xEF\xBF\xBD");
      at += illFormedLength(text, at);
    }
  }
  return out;
}

}  // namespace vaelt::url
