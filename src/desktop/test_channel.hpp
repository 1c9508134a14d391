// The control channel of the program's test builds, which also holds their
// test hooks (test_hooks.hpp); the product never links it. Events go out as
// one JSON object per line, appended to the file named by VAELT_TEST_EVENTS;
// commands come in as one JSON object per line from the FIFO named by
// VAELT_TEST_COMMANDS, read on the main loop.
//
// Every event carries "pid", the process id of its writer: a program started
// again appends to the same file, and a test must tell the two apart.
//
// Events: ready, navigation {url, allowed}, new-window {url, response},
// load-finished {url, label}, script-result {id, value | error},
// window {title, width, height, x, y} (the inner area and its place on the
// screen), dialog-shown {title, buttons: [{label, x, y}]} (button centres on
// the screen), dialog-answer {id, answer | error}, cleaned-up,
// update-finished {failure (text or null), restart} (the update task's end,
// after its line is written and before any restart), error {message},
// startup {phase, monotonic} (a start-up phase and when it was reached, in
// seconds on the system's monotonic clock; phases reached before the channel
// opened come when it opens). Phases, for StartupPhase's values: main,
// context-built, toolkit-ready, web-context-ready, loop-ready,
// window-created, web-process-up, request-started, response-committed,
// load-finished.
// Commands: eval {id, script} (in the main frame; the script's completion
// value, a promise awaited), navigate {url}, window-state, close (as a user
// closes the window), each for the window "main" or the one named by
// "label"; dialog {id, title,
// message, accept, cancel} (asked from a task of the run time, which waits
// for the answer on its pool for blocking work), restart and clean-up (the
// shell's restart and pre-exit clean-up, called from a task of the run time;
// the clean-up answers cleaned-up). Commands that arrive before the shell is
// ready (its windows built) are held and carried out, in order, once it is.
#pragma once

namespace vaelt::desktop {

// Opens the channel when its variables are set; call after the shell is
// built and before it runs.
void attachTestChannel();

}  // namespace vaelt::desktop
