// The URL Standard's percent-encode sets and percent-decoding
// (https://url.spec.whatwg.org/#percent-encoded-bytes).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/text/ascii.hpp"

namespace vaelt::url {

// One bit per ASCII byte; every byte above 0x7E is in every set, so only the
// ASCII half needs a table.
class EncodeSet {
 public:
  constexpr EncodeSet(const EncodeSet& base, std::string_view extra) : bits_(base.bits_) {
    for (const char c : extra) add(static_cast<unsigned char>(c));
  }

  static constexpr EncodeSet c0Control() {
    EncodeSet set;
    for (unsigned c = 0; c < 0x20; ++c) set.add(c);
    return set;
  }

  constexpr bool contains(unsigned char c) const {
    return c > 0x7E || (bits_[c >> 6] >> (c & 63) & 1) != 0;
  }

 private:
  constexpr EncodeSet() = default;
  constexpr void add(unsigned c) { bits_[c >> 6] |= std::uint64_t{1} << (c & 63); }

  std::array<std::uint64_t, 2> bits_{};
};

inline constexpr EncodeSet kC0ControlSet = EncodeSet::c0Control();
inline constexpr EncodeSet kFragmentSet{kC0ControlSet, " \"<>`"};
inline constexpr EncodeSet kQuerySet{kC0ControlSet, " \"#<>"};
inline constexpr EncodeSet kSpecialQuerySet{kQuerySet, "'"};
inline constexpr EncodeSet kPathSet{kQuerySet, "?^`{}"};
inline constexpr EncodeSet kUserinfoSet{kPathSet, "/:;=@[\\]|"};

// Appends byte `c`, as "%XX" (upper-case hex) when it is in `set`. The input is
// valid UTF-8, so encoding byte by byte equals encoding whole code points.
inline void appendEncoded(std::string& out, unsigned char c, const EncodeSet& set) {
  if (!set.contains(c)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  out.push_back('%');
  out.push_back(text::upperHexDigit(c >> 4U));
  out.push_back(text::upperHexDigit(c));
}

inline void appendEncoded(std::string& out, std::string_view text, const EncodeSet& set) {
  for (const char c : text) appendEncoded(out, static_cast<unsigned char>(c), set);
}

// Replaces every "%XX" with its byte; a '%' not followed by two hex digits
// stays as it is.
std::string percentDecode(std::string_view text);

}  // namespace vaelt::url
