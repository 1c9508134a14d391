// Failure reports, which name the thread they come from.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace vaelt::runtime {

// The name of the calling thread as failure reports show it: "main" for the
// process's first thread, the full name given to startThread for threads the
// program starts, "<unnamed>" for any other.
std::string currentThreadName();

// Sets the name that failure reports show for the calling thread.
void setCurrentThreadName(std::string name);

// Writes the failure report of the calling thread to standard error: a line
// naming the thread and the place in the source (from the project root, as
// the build gives it), then the message. Dropped silently when there is no
// standard error.
void reportFailure(std::string_view message,
                   std::source_location where = std::source_location::current()) noexcept;

}  // namespace vaelt::runtime
