// What the program tells its test builds and nobody else: the moments of its
// start-up and the update task's end. The product links the empty definitions
// of no_test_hooks.cpp, so a call there keeps nothing and builds nothing; the
// test builds link the control channel's instead (test_channel.hpp), which
// writes them as events. The choice is made when an executable is linked.
#pragma once

#include <optional>
#include <string_view>

namespace vaelt::desktop::test_hooks {

// The steps from start to the first loaded page, in the order they are
// usually reached.
enum class StartupPhase {
  Main,               // the program's start-up begins
  ContextBuilt,       // the application context is built
  ToolkitReady,       // the toolkit has opened the display
  WebContextReady,    // the web engine's context, with the asset scheme
  LoopReady,          // the event loop runs
  WindowCreated,      // the first window is shown
  WebProcessUp,       // the engine asks for its first web process's start-up data
  RequestStarted,     // the first load leaves for the network
  ResponseCommitted,  // its first bytes are in
  LoadFinished,       // and it has finished
};

// Start-up has reached `phase`; a phase counts once per process, at its
// first mark. Main thread only.
void reachedStartupPhase(StartupPhase phase);

// The update task has ended: its failure line (without line feed), if any, is
// written, and the program starts again next when `restart` says so. Any
// thread.
void updateTaskEnded(std::optional<std::string_view> failureLine, bool restart);

}  // namespace vaelt::desktop::test_hooks
