/*
 * Builds quoted texts byte by byte: appendQuoted writes the marks and passes each byte to
 * appendByte. appendByte backslash-escapes the mark and the backslash, copies the bytes the style
 * leaves alone, and otherwise uses a named escape or a hex form chosen by the Escapes style.
 * quotedCharacter works on one decoded code point instead, for error messages.
 */
#include "lib/text/quote.hpp"

#include "lib/text/ascii.hpp"
#include "lib/utf8/utf8.hpp"

namespace vaelt::text {
namespace {

bool isControlByte(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// "\u{h}": the code point in hex without leading zeros.
void appendBracedHex(std::string& out, char32_t c) {
  out += "\\u{";
  int shift = 28;
  while (shift > 0 && (c >> shift) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) out.push_back(lowerHexDigit(static_cast<unsigned>(c >> shift)));
  out.push_back('}');
}

// A control byte that has no escape by name: "\xhh", "\u00hh" or "\u{h}".
void appendControl(std::string& out, unsigned char byte, Escapes escapes) {
  switch (escapes) {
    case Escapes::HexControls:
      out += "\\x";
      break;
    case Escapes::Json:
      out += "\\u00";
      break;
    default:
      appendBracedHex(out, byte);
      return;
  }
  // lowerHexDigit keeps only the low four bits, so passing the whole byte yields its second digit:
  // 0x1B gives "1b".
  out.push_back(lowerHexDigit(byte >> 4));
  out.push_back(lowerHexDigit(byte));
}

// The escape of `c` by name in the style, or nothing.
std::string_view namedEscape(char c, Escapes escapes) {
  const bool json = escapes == Escapes::Json;
  if (escapes != Escapes::OneLine && !json) return {};
  switch (c) {
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\b':
      return json ? "\\b" : "";
    case '\f':
      return json ? "\\f" : "";
    default:
      return {};
  }
}

bool escapesControl(unsigned char byte, Escapes escapes) {
  switch (escapes) {
    case Escapes::None:
    case Escapes::Marks:
      return false;
    case Escapes::HexControls:
    case Escapes::OneLine:
      return isControlByte(byte);
    case Escapes::Json:
      // In the Json style only bytes below 0x20 are escaped, so DEL is copied as it is.
      return byte < 0x20;
  }
  return false;
}

// Appends one byte of a quoted text.
void appendByte(std::string& out, char c, char mark, Escapes escapes) {
  const auto byte = static_cast<unsigned char>(c);
  // Tested before the style, so the mark and the backslash are escaped in every style except None,
  // which never calls this.
  if (c == mark || c == '\\') {
    out.push_back('\\');
    out.push_back(c);
  } else if (!escapesControl(byte, escapes)) {
    out.push_back(c);
  } else if (const auto named = namedEscape(c, escapes); !named.empty()) {
    out += named;
  } else {
    appendControl(out, byte, escapes);
  }
}

}  // namespace

void appendQuoted(std::string& out, std::string_view text, char mark, Escapes escapes) {
  out.push_back(mark);
  // None copies the text as it is, mark and backslash included.
  if (escapes == Escapes::None) {
    out += text;
  } else {
    for (const char c : text) appendByte(out, c, mark, escapes);
  }
  out.push_back(mark);
}

std::string quoted(std::string_view text, char mark, Escapes escapes) {
  std::string out;
  // Room for the two marks; escapes may still grow the string.
  out.reserve(text.size() + 2);
  appendQuoted(out, text, mark, escapes);
  return out;
}

bool breaksLine(char32_t c) {
  const bool c0OrDelete = c < 0x20 || c == 0x7F;
  const bool c1 = c >= 0x80 && c < 0xA0;
  return c0OrDelete || c1 || c == 0x2028 || c == 0x2029;
}

void appendEscaped(std::string& out, char32_t c) {
  switch (c) {
    case U'\0':
      out += "\\0";
      return;
    case U'\n':
      out += "\\n";
      return;
    case U'\r':
      out += "\\r";
      return;
    case U'\t':
      out += "\\t";
      return;
    default:
      appendBracedHex(out, c);
  }
}

std::string quotedCharacter(char32_t c) {
  std::string out = "'";
  // U+0300 to U+036F would combine with the quote mark written before them.
  const bool combining = c >= 0x300 && c < 0x370;
  if (c == U'\'' || c == U'\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(c));
  } else if (breaksLine(c)) {
    appendEscaped(out, c);
  } else if (combining) {
    appendBracedHex(out, c);
  } else {
    utf8::append(out, c);
  }
  out.push_back('\'');
  return out;
}

}  // namespace vaelt::text
