#include "desktop/failure.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "lib/io/error_line.hpp"
#include "runtime/durable_work.hpp"
#include "runtime/thread.hpp"
#include "support/files.hpp"
#include "support/standard_error.hpp"
#include "support/time_limit.hpp"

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

using namespace std::chrono_literals;

// A record on its way to the disk when the process ends gets there first.
// The job is slower than an end that does not wait for it.
TEST(ExitProcess, WaitsForDurableWorkQueuedBefore) {
  testing_support::TempDir temp;
  const std::filesystem::path written = temp.path() / "written";
  const auto ended = testing_support::runWithTimeLimit(
      [&]() -> std::string {
        runtime::queueDurableWork([&] {
          std::this_thread::sleep_for(200ms);
          std::ofstream(written) << "on disk";
        });
        exitProcess(0);
      },
      20s);
  ASSERT_TRUE(ended.has_value()) << ended.error();
  EXPECT_TRUE(std::filesystem::exists(written));
}

// A disk that stopped answering cannot keep the process from ending.
TEST(ExitProcess, AJobThatNeverEndsHoldsTheEndForAWhileOnly) {
  const auto ended = testing_support::runWithTimeLimit(
      []() -> std::string {
        runtime::queueDurableWork([] {
          for (;;) ::pause();
        });
        exitProcess(0);
      },
      kDurableWorkPatience + 15s);
  ASSERT_TRUE(ended.has_value()) << ended.error();
}

}  // namespace
}  // namespace vaelt::desktop
