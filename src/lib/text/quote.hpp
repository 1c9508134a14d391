// Texts between quotation marks, for messages and debug forms: one loop for
// every style the program writes, each style byte for byte as its readers
// (tests, logs, page scripts) expect it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vaelt::text {

// What a quoted text escapes, each escape starting with a backslash. Bytes of
// 0x80 and above (UTF-8 sequences) are always copied unchanged.
enum class Escapes : std::uint8_t {
  // Nothing: for names and values that read well as they are.
  None,
  // The quotation mark and the backslash.
  Marks,
  // As Marks, and every control byte (below 0x20, and 0x7F) as "\xhh".
  HexControls,
  // As Marks, and "\n", "\r", "\t", and every other control byte (below 0x20,
  // and 0x7F) as "\u{h}" without leading zeros, so that the text stays one
  // line and reads back unambiguously.
  OneLine,
  // A JSON string literal (RFC 8259), with '"' as the mark: as Marks, and
  // "\b", "\f", "\n", "\r", "\t", and "\u00hh" for the other bytes below 0x20.
  // A JSON string is also a JavaScript string literal.
  Json,
};

// `text` between two `mark`s, escaped as `escapes` says; digits are lower-case.
std::string quoted(std::string_view text, char mark = '"', Escapes escapes = Escapes::Marks);
void appendQuoted(std::string& out, std::string_view text, char mark = '"',
                  Escapes escapes = Escapes::Marks);

// Whether `c` would break a one-line message, or act on the terminal that
// shows it, if written as it is: a control character (C0, DEL, C1) or the
// Unicode line or paragraph separator.
bool breaksLine(char32_t c);

// Appends such a character as the messages show it: "\0", "\t", "\n" and
// "\r" by name, any other as "\u{h}".
void appendEscaped(std::string& out, char32_t c);

// One character between single quotes, escaped so that an invisible or
// line-breaking character still shows in a one-line message: "\0", "\t",
// "\n", "\r", "\'" and "\\" by name; other control characters (C0, DEL, C1),
// combining diacritical marks (which would join the quote mark) and the
// Unicode line and paragraph separators as "\u{h}"; anything else in UTF-8.
std::string quotedCharacter(char32_t c);

}  // namespace vaelt::text
