// Internationalised domain names: UTS #46 ToASCII with the flags the URL
// Standard sets, and the Punycode transfer encoding it relies on (RFC 3492).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vaelt::url::idna {

// UTS #46 ToASCII of a UTF-8 domain with CheckHyphens false, CheckBidi true,
// CheckJoiners true, UseSTD3ASCIIRules false, nontransitional processing and
// VerifyDnsLength false. Empty on failure (a disallowed code point, invalid
// Punycode, a label that breaks the validity criteria, invalid UTF-8).
std::optional<std::string> toAscii(std::string_view domain);

// RFC 3492. Decoding takes the part after "xn--" (digits in either case) and
// fails on a character outside the alphabet, a truncated number or an
// overflow; encoding gives lower-case ASCII and fails only on overflow.
std::optional<std::u32string> punycodeDecode(std::string_view input);
std::optional<std::string> punycodeEncode(std::u32string_view input);

}  // namespace vaelt::url::idna
