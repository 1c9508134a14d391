// The one writer of standard error: a thread of its own that takes finished
// text from a bounded queue and writes it out, so that no other thread of
// the process ever waits on standard error, whatever it is (a terminal that
// stopped reading, a stalled file system, a full pipe, a slow reader).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace vaelt::io {

// What the queue holds at most, besides the text being written. The program
// writes a handful of failure lines in a run; a thousand is room for any
// burst it makes at once, while a loop that fails without end costs at most
// a mebibyte (128 of the longest lines) until standard error takes it.
inline constexpr std::size_t kQueuedErrorTexts = 1024;
inline constexpr std::size_t kQueuedErrorBytes = std::size_t{1} << 20;

// Hands `text`, whole lines each ending in a line feed, to the writer; it goes
// out in one piece, after everything handed over before it. The caller waits
// only for the queue's lock, never for standard error. When the queue is full
// the text is dropped and counted, and the next text that gets into the
// queue goes out after a line saying how many were lost. The writer is
// started on first use, and again in a child process made by fork, which
// gets a queue of its own (the parent's lines are the parent's to write).
void queueErrorText(std::string text) noexcept;

// Waits at most `patience` for everything handed over so far to be written
// (or given up, when standard error fails); true when it was. Lines lost
// with no later line to tell of them are told of first.
bool finishErrorText(std::chrono::milliseconds patience) noexcept;

// The line that tells of `lost` texts dropped from a full queue.
std::string lostErrorLinesLine(std::size_t lost);

}  // namespace vaelt::io
