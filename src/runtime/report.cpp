/*
 * Keeps a name for each thread and writes failure reports to standard error through the error-line
 * writer. A report is a place line, built from the thread's name and the source location, followed
 * by the message. When building that line fails, only the message is written.
 */
#include "runtime/report.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <optional>

#include "lib/io/error_line.hpp"

namespace vaelt::runtime {
namespace {

// Each thread has its own copy, which stays empty until setCurrentThreadName runs on that thread.
thread_local std::optional<std::string> threadName;

// The process's first thread carries the process id as its thread id.
bool isProcessMainThread() { return ::syscall(SYS_gettid) == ::getpid(); }

}  // namespace

std::string currentThreadName() {
  if (threadName) return *threadName;
  return isProcessMainThread() ? "main" : "<unnamed>";
}

void setCurrentThreadName(std::string name) { threadName = std::move(name); }

void reportFailure(std::string_view message, std::source_location where) noexcept {
  // Joining the strings allocates and may throw; the message alone is then written without the
  // place line.
  try {
    const std::string place = "thread '" + currentThreadName() + "' failed at " +
                              std::string(where.file_name()) + ":" +
                              std::to_string(where.line()) + ":" + std::to_string(where.column()) +
                              ":";
    io::writeErrorLines({place, message});
  } catch (...) {
    io::writeErrorLine(message);
  }
}

}  // namespace vaelt::runtime
