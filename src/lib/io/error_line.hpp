// Failure lines on standard error.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace vaelt::io {

// The most bytes a failure line takes before its line feed. A longer one is
// cut at a character boundary and ends in kCutMark.
inline constexpr std::size_t kLongestErrorLine = 8 * 1024;
inline constexpr std::string_view kCutMark = "…[cut short]";

// Writes `line` and a line feed to standard error as one clean line, under
// one process-wide lock, so lines from several threads never interleave,
// whatever their length. Clean: a byte that is not part of valid UTF-8 shows
// as U+FFFD, and a character that would break the line or act on a terminal
// (C0 and C1 controls, DEL, U+2028, U+2029) as its escape ("\n", "\u{1b}");
// an ordinary line goes out byte for byte.
//
// Writing never waits for long: a standard error that takes nothing within
// about a tenth of a second (a full pipe nobody reads) loses the line, or its
// rest; the next line then starts on a line of its own. When the process has
// no standard error, or the write fails, the line is dropped and nothing else
// happens: no signal, no exception, no change to the exit status or errno.
void writeErrorLine(std::string_view line) noexcept;

// Writes several lines as writeErrorLine does each, with no other line
// between them.
void writeErrorLines(std::initializer_list<std::string_view> lines) noexcept;

}  // namespace vaelt::io
