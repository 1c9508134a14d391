// What the program changes in its own process for itself, and gives back to
// the programs it starts: they get the environment, the signal dispositions
// and mask, and the limit on open files the program was started with.
#pragma once

#include <sys/resource.h>

#include <optional>
#include <string>
#include <vector>

namespace vaelt::desktop {

// Raises the soft limit on open files to the hard limit and remembers the
// soft limit the process was started with. The toolkit's event loop and the
// engine's connections take descriptors by the dozen: under a low soft limit
// (`ulimit -Sn 20`) the toolkit aborts when it cannot make its wake-up pipe.
// Call at start, on the main thread, before the toolkit starts.
void raiseOpenFilesLimit() noexcept;

// The soft limit the process was started with, when raiseOpenFilesLimit
// changed it; nothing when the process runs with the limit it was given.
std::optional<rlim_t> startOpenFilesLimit() noexcept;

// Notes the signals the process was started with ignored and those it was
// started with blocked: a program started under nohup, or with SIGTERM
// blocked, hands that on. Call first thing at start, on the main thread,
// before the toolkit, the engine or the HTTP client change any signal.
void captureStartSignals() noexcept;

// For a new process between its start and exec, where only system calls are
// safe and nothing may allocate or lock (it may share this process's
// memory): puts back what a started program would inherit of this one's
// state that it was not started with, whichever thread started it. A signal
// ignored at start is ignored, every other one at its default action (what
// this program handles or ignores for itself stays here), the mask is the
// one the program was started with, and the limit on open files too. The C
// library's own signals are at their default and unblocked: only its spawn
// call leaves them otherwise, nobody can through the library.
void restoreStartState() noexcept;

// Sets `name` to `value` in this process's environment, for the libraries
// that read it there, unless it is set already: a value the user gave stays
// theirs. Safe while other threads read the environment. The programs this
// process starts do not get the variable.
void setOwnVariable(const char* name, const char* value);

// The names of the variables setOwnVariable set that still hold its value.
std::vector<std::string> ownVariables();

// This process's environment ("NAME=value" entries) without the entries
// setOwnVariable made: the environment the process was started with, for a
// program it starts.
std::vector<std::string> childEnvironment();

}  // namespace vaelt::desktop
