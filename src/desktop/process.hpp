// The program's own process: its arguments and a fresh start of it.
#pragma once

#include <string>
#include <vector>

namespace vaelt::desktop {

// The arguments the process was started with, program path first, as the
// system keeps them (/proc/self/cmdline).
std::vector<std::string> processArguments();

// Puts /dev/null on each of standard input, output and error that the
// process was started without. Otherwise the next file or socket opened
// would take that number, and a failure line meant for standard error would
// be written into it instead of being dropped. Call before anything opens a
// descriptor.
void holdStandardStreams() noexcept;

// Starts the program's executable again with the same arguments after the
// program path and ends this process with status 0. If the new process cannot
// be started, one line goes to standard error and this process ends all the
// same.
[[noreturn]] void relaunchAndExit() noexcept;

}  // namespace vaelt::desktop
