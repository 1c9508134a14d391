#include "desktop/toolkit_messages.hpp"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <regex>
#include <string>

#include "lib/io/error_line.hpp"
#include "support/files.hpp"
#include "support/full_pipe.hpp"
#include "support/time_limit.hpp"

namespace vaelt::desktop {
namespace {

// Standard error a full pipe nobody reads: the toolkit's warning, debug
// message and printerr text hold no thread; once somebody reads, each shown
// one is a clean line, and the debug message only where G_MESSAGES_DEBUG
// asks for it.
TEST(ToolkitMessages, GoThroughTheWriterOfFailureLines) {
  struct Case {
    const char* debug;  // G_MESSAGES_DEBUG, or null
    std::string written;
  };
  // The toolkit's own escape of the control character is kept.
  const std::string warning =
      R"(^\*\* \(process:[0-9]+\): WARNING \*\*: [0-9:.]+: a warning\\n\\u001b\[31m)" "\n";
  const std::string printed = R"(printed\\t text)" "\n$";
  const Case cases[] = {
      {nullptr, warning + printed},
      {"all", warning + R"(\*\* \(process:[0-9]+\): DEBUG: [0-9:.]+: shown)" "\n" + printed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.debug != nullptr ? c.debug : "no debug");
    const testing_support::FullPipe pipe;
    ASSERT_GE(pipe.writer(), 0);
    const auto ended = testing_support::runWithTimeLimit(
        [&pipe, &c] {
          ::dup2(pipe.writer(), STDERR_FILENO);
          if (c.debug != nullptr) ::setenv("G_MESSAGES_DEBUG", c.debug, 1);
          routeToolkitMessages();
          routeToolkitMessages();  // a second call changes nothing
          g_warning("a warning\n\x1b[31m");
          g_debug("shown");
          g_printerr("printed\t text\n");
          std::string read;
          while (!io::finishErrorLines(std::chrono::milliseconds(10))) {
            read += pipe.readWithoutWaiting();
          }
          return testing_support::FullPipe::withoutFilling(read + pipe.readWithoutWaiting());
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(ended) << ended.error();
    EXPECT_TRUE(std::regex_search(*ended, std::regex(c.written))) << *ended;
  }
}

// A fatal message still ends the process, its line out first.
TEST(ToolkitMessages, AFatalOneEndsTheProcessAfterItsLine) {
  const testing_support::TempDir folder;
  const auto log = folder.path() / "stderr";
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600), STDERR_FILENO);
    routeToolkitMessages();
    g_error("the end");
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && (WTERMSIG(status) == SIGTRAP || WTERMSIG(status) == SIGABRT))
      << status;
  const std::string written = testing_support::readFile(log);
  EXPECT_TRUE(std::regex_search(written, std::regex(R"(^\*\* \(process:[0-9]+\): ERROR \*\*: [0-9:.]+: the end
$)"))) << written;
}

}  // namespace
}  // namespace vaelt::desktop
