/*
 * Decodes in one left-to-right pass; output is never longer than input.
 */
#include "lib/url/percent_encoding.hpp"

#include "lib/text/ascii.hpp"

namespace vaelt::url {

std::string percentDecode(std::string_view encoded) {
  std::string out;
  out.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%' && i + 2 < encoded.size() && text::isAsciiHexDigit(encoded[i + 1]) &&
        text::isAsciiHexDigit(encoded[i + 2])) {
      // For "%4a": 4 * 16 + 10 = 74.
      out.push_back(static_cast<char>(text::hexDigitValue(encoded[i + 1]) * 16 +
                                      text::hexDigitValue(encoded[i + 2])));
      // Skips both hex digits; the loop's ++i steps past them.
      i += 2;
    } else {
      out.push_back(encoded[i]);
    }
  }
  return out;
}

}  // namespace vaelt::url
