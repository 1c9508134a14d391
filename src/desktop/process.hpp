// The program's own process: its arguments and a fresh start of it.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

#include "lib/io/os_error.hpp"

namespace vaelt::desktop {

// The arguments the process was started with, program path first, as the
// system keeps them (/proc/self/cmdline).
std::vector<std::string> processArguments();

// Starts `file` with the arguments `argv` (program name first, null last),
// without waiting for it. A `file` without a slash is looked up on PATH when
// `searchPath`, as the system's spawn call looks: a match that may not be
// run leads on and is the failure when nothing later starts, an empty
// element is the working folder, and a file that is no program ends the
// search. The new program starts as this one was started: with its
// environment, signal dispositions and mask, and limit on open files
// (start_state.hpp), whichever thread starts it; nothing of this process is
// copied for it. It gets standard input, output and error and no other
// descriptor of this process, whatever was opened without close-on-exec:
// an installer or the program started again must not hold this one's files,
// sockets or pipes. A failed exec is the call's failure, with the system's
// error.
std::expected<pid_t, io::Error> spawnProgram(const std::string& file, char* const argv[],
                                             bool searchPath);

// Puts /dev/null on each of standard input, output and error that the
// process was started without. Otherwise the next file or socket opened
// would take that number, and a failure line meant for standard error would
// be written into it instead of being dropped. Call before anything opens a
// descriptor.
void holdStandardStreams() noexcept;

// Starts the program's executable again with the same arguments after the
// program path and ends this process with status 0. Durable work queued
// before is waited for first, as at the end (exitProcess). If the new process
// cannot be started, one line goes to standard error and this process ends
// all the same.
[[noreturn]] void relaunchAndExit() noexcept;

}  // namespace vaelt::desktop
