#include "lib/io/error_line.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/standard_error.hpp"

namespace vaelt::io {
namespace {

// Runs `body` in a child process whose standard error is prepared by `setup`;
// the child exits with 7 when `body` returns. Returns the wait status.
int runChild(const std::function<void()>& setup, const std::function<void()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    setup();
    body();
    _exit(7);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

struct NoStderrCase {
  const char* name;
  std::function<void()> setup;
};

TEST(WriteErrorLine, DroppedQuietlyWithoutAUsableStandardError) {
  const std::vector<NoStderrCase> cases = {
      {"closed", [] { close(STDERR_FILENO); }},
      {"pipe without reader",
       [] {
         int fds[2];
         if (pipe(fds) != 0) _exit(3);
         close(fds[0]);
         dup2(fds[1], STDERR_FILENO);
       }},
      {"read-only descriptor",
       [] {
         int fds[2];
         if (pipe(fds) != 0) _exit(3);
         dup2(fds[0], STDERR_FILENO);
       }},
  };
  for (const auto& c : cases) {
    const int status = runChild(c.setup, [] {
      errno = 0;
      writeErrorLine("設定ディレクトリを解決できませんでした: unknown path");
      if (errno != 0) _exit(5);  // the caller's errno is left alone
    });
    EXPECT_TRUE(WIFEXITED(status)) << c.name << ": ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 7) << c.name;
  }
}

// Short lines, and lines far longer than what a pipe takes in one piece,
// which the system would split and interleave without the lock.
TEST(WriteErrorLine, LinesFromManyThreadsArriveWhole) {
  struct Case {
    int threads;
    std::size_t length;
    int lines;
  };
  const Case cases[] = {{8, 200, 50}, {2, 20 * 1024, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, lines of " + std::to_string(c.length));
    const auto child = testing_support::standardErrorOfChild([&c] {
      std::vector<std::thread> threads;
      for (int t = 0; t < c.threads; ++t) {
        threads.emplace_back([t, &c] {
          const std::string line(c.length, static_cast<char>('a' + t));
          for (int i = 0; i < c.lines; ++i) writeErrorLine(line);
        });
      }
      for (auto& thread : threads) thread.join();
    });
    ASSERT_TRUE(child.succeeded);
    const std::string& output = child.text;
    const std::size_t whole = c.length + 1;
    ASSERT_EQ(output.size(), static_cast<std::size_t>(c.threads * c.lines) * whole);
    int mixed = 0;
    for (std::size_t at = 0; at < output.size(); at += whole) {
      const std::string line = output.substr(at, whole);
      if (line != std::string(c.length, line[0]) + "\n") ++mixed;
    }
    EXPECT_EQ(mixed, 0);
  }
}

}  // namespace
}  // namespace vaelt::io
