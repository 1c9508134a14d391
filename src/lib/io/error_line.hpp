// Failure lines on standard error.
#pragma once

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace vaelt::io {

// The most bytes a failure line takes before its line feed. A longer one is
// cut at a character boundary and ends in kCutMark.
inline constexpr std::size_t kLongestErrorLine = 8 * 1024;
inline constexpr std::string_view kCutMark = "…[cut short]";

// Writes `line` and a line feed to standard error as one clean line. Clean:
// a byte that is not part of valid UTF-8 shows as U+FFFD, and a character
// that would break the line or act on a terminal (C0 and C1 controls, DEL,
// U+2028, U+2029) as its escape ("\n", "\u{1b}"); an ordinary line goes out
// byte for byte.
//
// The caller never waits on standard error: it makes the clean line and
// hands it to the process's one writer of standard error (error_writer.hpp),
// which writes the lines whole and in the order they were handed over, so
// lines of several threads never mix, whatever their length. A line is lost
// only when the writer's queue is full; the next line that gets out then
// follows one saying how many were lost. A line cut off by a standard error
// that failed leaves the next one on a line of its own. When the process
// has no standard error, or the write fails, the line is dropped and nothing
// else happens: no signal, no exception, no change to errno.
void writeErrorLine(std::string_view line) noexcept;

// Writes several lines as writeErrorLine does each, with no other line
// between them.
void writeErrorLines(std::initializer_list<std::string_view> lines) noexcept;

// Gives the lines written so far at most `patience` to go out, as a process
// does before it ends; true when they all did.
bool finishErrorLines(std::chrono::milliseconds patience) noexcept;

}  // namespace vaelt::io
