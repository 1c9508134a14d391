// UTF-8 as the Encoding Standard reads it: strict decoding (no overlong forms,
// no surrogates, nothing above U+10FFFF), repair of ill-formed sequences with
// U+FFFD, and encoding.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vaelt::utf8 {

struct Decoded {
  char32_t character;
  std::size_t length;  // bytes
};

// The character whose well-formed sequence starts at `text[at]`; nothing when
// the bytes there are not one (overlong, surrogate, above U+10FFFF, cut short).
std::optional<Decoded> decodeOne(std::string_view text, std::size_t at);

// Code points of `text`; nothing when it is not well-formed UTF-8.
std::optional<std::u32string> decode(std::string_view text);

// `text` with every maximal ill-formed subsequence replaced by U+FFFD, so that
// byte-wise work on the result equals work on code points.
std::string repair(std::string_view text);

// Appends the encoding of a Unicode scalar value.
void append(std::string& out, char32_t character);

}  // namespace vaelt::utf8
