/*
 * Splits a Windows command-line tail into arguments, and quotes one argument so the splitter reads
 * it back. Both walk the text once and count runs of backslashes, whose meaning depends on what
 * follows them.
 */
#include "lib/cmdline/cmdline.hpp"

#include <cstddef>

namespace vaelt::cmdline {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> splitWindowsArguments(std::string_view text) {
  std::vector<std::string> arguments;
  std::size_t at = 0;
  for (;;) {
    while (at < text.size() && isBlank(text[at])) ++at;
    // Empty text, or only blanks, ends the list here with no empty argument.
    if (at == text.size()) return arguments;

    std::string argument;
    bool quoted = false;
    // The text `""` toggles quoted twice, so it still yields one empty argument.
    while (at < text.size() && (quoted || !isBlank(text[at]))) {
      if (text[at] == '\\') {
        std::size_t backslashes = 0;
        while (at < text.size() && text[at] == '\\') {
          ++backslashes;
          ++at;
        }
        if (at < text.size() && text[at] == '"') {
          // Three backslashes before a quote give one backslash and a literal quote. Four give two
          // backslashes, and the quote then toggles.
          argument.append(backslashes / 2, '\\');
          if (backslashes % 2 == 1) {
            argument.push_back('"');
            ++at;
          }
          // An even run leaves the double quote to act as a quote.
        } else {
          argument.append(backslashes, '\\');
        }
      } else if (text[at] == '"') {
        // Inside quotes, `"a""b"` yields a"b.
        if (quoted && at + 1 < text.size() && text[at + 1] == '"') {
          argument.push_back('"');
          at += 2;
        } else {
          quoted = !quoted;
          ++at;
        }
      } else {
        argument.push_back(text[at]);
        ++at;
      }
    }
    arguments.push_back(std::move(argument));
  }
}

std::string quoteWindowsArgument(std::string_view argument, bool enclosed) {
  std::string quoted;
  if (enclosed) quoted += '"';
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // In `a\"` the single backslash becomes three, so the quote reads back as literal.
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  if (enclosed) {
    // Doubled so the closing quote is not escaped: `a\` becomes `"a\\"`.
    quoted.append(2 * backslashes, '\\');
    quoted += '"';
  } else {
    // With nothing after them, trailing backslashes read back unchanged.
    quoted.append(backslashes, '\\');
  }
  return quoted;
}

}  // namespace vaelt::cmdline
