// The program's start-up, shared by the product and its test builds, which
// differ only in the compiled-in literals they build the context from.
#pragma once

#include <string_view>

#include "config/app_context.hpp"
#include "desktop/builder.hpp"

namespace vaelt::program {

// The fixed name of the thread that builds the application context. The
// system sees its first 15 bytes; failure reports show it whole.
inline constexpr std::string_view kContextThreadName = "generate application context";
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

inline constexpr std::string_view kContextFailureLine =
    "the generated application context failed during its creation";
inline constexpr std::string_view kThreadStartFailure = "unable to create thread with 8MiB stack";
inline constexpr std::string_view kShellBuildFailure = "Vaelt Desktop の起動に失敗しました";

// The shell's builder as the program sets it: the opener facility, then the
// dialog facility, then the setup hook.
desktop::Builder assembleBuilder();

// What a test build does between building the shell and running it.
using BeforeRun = void (*)();

// Holds the standard streams the process was started without, raises the
// soft limit on open files to the hard one, assembles the shell with the
// opener and dialog facilities and the setup hook, has the context built
// from `literals` on a thread of its own, builds the shell and runs its
// event loop. Never returns: the process ends with 0
// when the window is closed, with 101 after a start-up failure.
[[noreturn]] void run(const config::ContextLiterals& literals, BeforeRun beforeRun = nullptr);

}  // namespace vaelt::program
