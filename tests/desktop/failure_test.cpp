#include "desktop/failure.hpp"

#include <gtest/gtest.h>

#include "runtime/thread.hpp"

namespace vaelt::desktop {
namespace {

TEST(FatalFailureDeathTest, ReportsThreadAndPlaceThenTheMessageAndEndsWith101) {
  EXPECT_EXIT(fatal("Vaelt Desktop の起動に失敗しました: ToolkitInit(\"x\")"),
              ::testing::ExitedWithCode(kFatalExitStatus),
              "^thread 'main' failed at tests/desktop/failure_test\\.cpp:[0-9]+:[0-9]+:\n"
              "Vaelt Desktop の起動に失敗しました: ToolkitInit\\(\"x\"\\)\n$");
}

TEST(FatalFailureDeathTest, AThreadOfTheProgramIsNamedInFull) {
  EXPECT_EXIT(
      {
        auto thread =
            runtime::startThread("generate application context", 1 << 20, [] { fatal("the build failed"); });
        if (thread) (void)thread->join();
        exitProcess(0);
      },
      ::testing::ExitedWithCode(kFatalExitStatus),
      "^thread 'generate application context' failed at tests/desktop/failure_test\\.cpp");
}

}  // namespace
}  // namespace vaelt::desktop
