// Opening a file with a parameter text: how the program starts an installer.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>

#include "lib/io/os_error.hpp"

namespace vaelt::desktop {

// Starts `file` as a program of its own, with `parameters` split into its
// arguments by the Windows command-line rules (the form installers are given
// their switches in), without a shell in between and without waiting for it.
// A `file` with a slash is a path and is made executable for its owner
// first; a bare name is looked up on PATH. The program gets descriptors 0,
// 1 and 2 only (spawnProgram). Gives the started process's id,
// or the system's error when the file cannot be made executable or started
// (a file the system cannot run fails with ENOEXEC).
std::expected<pid_t, io::Error> openFileWithParameters(const std::string& file,
                                                       std::string_view parameters);

}  // namespace vaelt::desktop
