#include "main/program.hpp"

#include <optional>
#include <string>

#include "config/assets/asset_table.hpp"
#include "desktop/builder.hpp"
#include "desktop/failure.hpp"
#include "desktop/process.hpp"
#include "desktop/shell.hpp"
#include "desktop/start_state.hpp"
#include "desktop/test_hooks.hpp"
#include "desktop/toolkit_messages.hpp"
#include "lib/io/error_line.hpp"
#include "runtime/thread.hpp"
#include "shell/setup.hpp"

namespace vaelt::program {

namespace test_hooks = desktop::test_hooks;

desktop::Builder assembleBuilder() {
  desktop::Builder builder;
  builder.facility(desktop::makeOpenerFacility());
  builder.facility(desktop::makeDialogFacility());
  builder.setup(&shell::runSetup);
  return builder;
}

void run(const config::ContextLiterals& literals, BeforeRun beforeRun) {
  // What the programs this one starts are to get, before anything here
  // handles, ignores or blocks a signal for itself.
  desktop::captureStartSignals();
  test_hooks::reachedStartupPhase(test_hooks::StartupPhase::Main);
  desktop::holdStandardStreams();
  desktop::routeToolkitMessages();
  desktop::raiseOpenFilesLimit();
  desktop::Builder builder = assembleBuilder();

  // The context is built on a thread of its own with a large stack; the
  // result slot holds the context, or nothing after a failure there.
  std::optional<config::AppContext> slot;
  auto contextThread =
      runtime::startThread(std::string(kContextThreadName), kContextThreadStack,
                           [&slot, &literals, assets = config::compiledAssetTable()]() mutable {
                             auto built = config::tryBuildAppContext(std::move(assets), literals);
                             if (!built) {
                               runtime::reportFailure(built.error().message, built.error().where);
                               return;
                             }
                             slot.emplace(std::move(*built));
                           });
  if (!contextThread) {
    desktop::fatal(std::string(kThreadStartFailure) + ": " + contextThread.error().debugForm());
  }
  if (auto joined = contextThread->join(); !joined) {
    desktop::fatal("failed to join the context thread: " + joined.error().debugForm());
  }
  if (!slot) {
    io::writeErrorLine(kContextFailureLine);
    desktop::exitProcess(desktop::kFatalExitStatus);
  }
  test_hooks::reachedStartupPhase(test_hooks::StartupPhase::ContextBuilt);

  auto shell = desktop::Shell::build(std::move(builder), std::move(*slot));
  if (!shell) desktop::fatal(std::string(kShellBuildFailure) + ": " + shell.error().debugForm());
  if (beforeRun != nullptr) beforeRun();
  shell->run();
}

}  // namespace vaelt::program
