// Failure lines on standard error.
#pragma once

#include <string_view>

namespace vaelt::io {

// Writes `line` and a line feed to standard error under one process-wide
// lock, so lines from several threads never interleave, whatever their
// length. When the process has no standard error,
// or the write fails, the line is dropped and nothing else happens: no signal,
// no exception, no change to the exit status.
void writeErrorLine(std::string_view line) noexcept;

}  // namespace vaelt::io
