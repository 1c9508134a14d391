#include "lib/io/error_line.hpp"

#include <cerrno>
#include <string>

#include "lib/io/error_writer.hpp"
#include "lib/text/quote.hpp"
#include "lib/utf8/utf8.hpp"

namespace vaelt::io {
namespace {

// `line` as it may be shown: valid UTF-8, one line, at most kLongestErrorLine
// bytes. Only a leading part of a long line is looked at: every byte becomes
// at least one byte of the result, so what lies beyond can never show.
std::string cleanLine(std::string_view line) {
  const std::string text = utf8::repair(line.substr(0, kLongestErrorLine));
  const std::size_t room = kLongestErrorLine - kCutMark.size();
  std::string out;
  out.reserve(text.size());
  std::size_t fits = 0;  // the length of the whole characters within `room`
  for (std::size_t at = 0; at < text.size() && out.size() <= kLongestErrorLine;) {
    const auto decoded = utf8::decodeOne(text, at);
    const std::size_t length = decoded ? decoded->length : 1;  // always one: repaired
    if (decoded && text::breaksLine(decoded->character)) {
      text::appendEscaped(out, decoded->character);
    } else {
      out.append(text, at, length);
    }
    at += length;
    if (out.size() <= room) fits = out.size();
  }
  if (line.size() > kLongestErrorLine || out.size() > kLongestErrorLine) {
    out.resize(fits);
    out += kCutMark;
  }
  return out;
}

}  // namespace

void writeErrorLines(std::initializer_list<std::string_view> lines) noexcept {
  const int savedErrno = errno;
  try {
    std::string whole;
    for (const std::string_view line : lines) whole.append(cleanLine(line)).push_back('\n');
    queueErrorText(std::move(whole));
  } catch (...) {
    // Out of memory for the line: drop it, as for a missing standard error.
  }
  errno = savedErrno;
}

void writeErrorLine(std::string_view line) noexcept { writeErrorLines({line}); }

bool finishErrorLines(std::chrono::milliseconds patience) noexcept {
  const int savedErrno = errno;
  const bool finished = finishErrorText(patience);
  errno = savedErrno;
  return finished;
}

}  // namespace vaelt::io
