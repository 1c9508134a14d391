#include "desktop/failure.hpp"

#include <gtest/gtest.h>

#include "lib/io/error_line.hpp"
#include "runtime/thread.hpp"
#include "support/standard_error.hpp"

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

// The child the death test forks has none of the writer of standard error
// that runs in this process: it starts its own, and its lines go out before
// it ends.
TEST(FatalFailureDeathTest, ItsLinesGoOutOfAChildOfAProcessWhoseWriterRuns) {
  {
    const testing_support::StandardErrorCapture captured;
    io::writeErrorLine("before");
    ASSERT_EQ(captured.text(), "before\n");
  }
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(fatal("the end"), ::testing::ExitedWithCode(kFatalExitStatus),
              "^thread 'main' failed at tests/desktop/failure_test\\.cpp:[0-9]+:[0-9]+:\nthe end\n$");
}

}  // namespace
}  // namespace vaelt::desktop
