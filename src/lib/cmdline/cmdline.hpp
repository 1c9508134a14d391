// Command-line texts as Windows programs read them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vaelt::cmdline {

// Splits the part of a Windows command line after the program name into
// arguments, by the rules of the Windows C run time:
//   - blanks and tabs outside double quotes separate arguments; a run of them
//     counts once, and leading and trailing ones make no argument;
//   - a double quote starts or ends a quoted stretch, in which blanks and tabs
//     are kept; inside one, two double quotes in a row give one double quote
//     and the stretch goes on;
//   - 2n backslashes before a double quote give n backslashes and the double
//     quote acts as above; 2n + 1 give n backslashes and a literal double
//     quote; backslashes before anything else are kept as they are.
// Bytes from 0x80 up never equal these characters, so UTF-8 text is split
// by code points.
std::vector<std::string> splitWindowsArguments(std::string_view text);

// `argument` written so that splitWindowsArguments reads it back whole: n
// backslashes before a double quote become 2n + 1 and the quote; when
// `enclosed`, the whole goes between double quotes and n backslashes at its
// end become 2n. An empty argument, or one with a blank or a tab, needs
// `enclosed`. Bytes from 0x80 up pass unchanged.
std::string quoteWindowsArgument(std::string_view argument, bool enclosed);

}  // namespace vaelt::cmdline
