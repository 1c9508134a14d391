// UTF-8 as the URL Standard reads it: strict decoding, and repair of invalid
// sequences with U+FFFD (the Encoding Standard's UTF-8 decode).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vaelt::url {

// The length of the well-formed sequence at `text[at]`, or 0 when the bytes
// there are not one (overlong, surrogate, above U+10FFFF, truncated).
std::size_t utf8SequenceLength(std::string_view text, std::size_t at);

// Code points of `text`; empty when it is not well-formed UTF-8.
std::optional<std::u32string> decodeUtf8(std::string_view text);

// `text` with every maximal ill-formed subsequence replaced by U+FFFD, so that
// byte-wise work on the result equals work on code points.
std::string repairUtf8(std::string_view text);

}  // namespace vaelt::url
