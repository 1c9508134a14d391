#include "lib/io/error_line.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/full_pipe.hpp"
#include "support/standard_error.hpp"
#include "support/time_limit.hpp"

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

// Lines split at their line feeds, each without it.
std::vector<std::string> linesOf(std::string_view text) {
  std::vector<std::string> lines;
  for (std::size_t end; (end = text.find('\n')) != std::string_view::npos;) {
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  if (!text.empty()) lines.emplace_back(text);  // an unfinished one
  return lines;
}

// The line written for a long one: the characters that fit before the mark.
std::string cutShort(std::string_view kept) { return std::string(kept) + std::string(kCutMark); }

TEST(WriteErrorLine, WritesOneLineOfCleanUtf8WhateverTheTextHolds) {
  using namespace std::string_view_literals;
  const std::size_t room = kLongestErrorLine - kCutMark.size();
  const std::string longest(kLongestErrorLine, 'a');
  struct Case {
    std::string text;
    std::string written;
  };
  const std::vector<Case> cases = {
      // Ordinary lines, escapes of other messages included, go out as they are.
      {"前回のテナントを記録できませんでした(/home/u/last-tenant): Permission denied (os error 13)",
       "前回のテナントを記録できませんでした(/home/u/last-tenant): Permission denied (os error "
       "13)"},
      {R"(invalid value: unexpected character '\u{1b}' after major version number)",
       R"(invalid value: unexpected character '\u{1b}' after major version number)"},
      // What would break the line, or act on the terminal.
      {"duplicate field `a\n\x1b[31mRED`", R"(duplicate field `a\n\u{1b}[31mRED`)"},
      {"x\r\x1b[2KOK: fake message", R"(x\r\u{1b}[2KOK: fake message)"},
      {std::string("a\0b\tc\x7f"sv), R"(a\0b\tc\u{7f})"},
      {"C1 \u0085 CSI \u009b2J", R"(C1 \u{85} CSI \u{9b}2J)"},
      {"line\u2028paragraph\u2029", R"(line\u{2028}paragraph\u{2029})"},
      // Bytes that are not UTF-8: a folder named in EUC-JP ("日本"), a lone
      // CSI byte.
      {"/tmp/\xC6\xFC\xCB\xDC/x", "/tmp/\uFFFD\uFFFD\uFFFD\uFFFD/x"},
      {"\x9b"
       "31m",
       "\uFFFD31m"},
      // Long lines are cut where a character ends, never inside an escape.
      {longest, longest},
      {longest + "b", cutShort(longest.substr(0, room))},
      {std::string(1536 * 1024, 'a'), cutShort(longest.substr(0, room))},
      {[] {
         std::string text = "a";
         for (int i = 0; i < 3000; ++i) text += "あ";
         return text;
       }(),
       [room] {
         std::string kept = "a";
         while (kept.size() + 3 <= room) kept += "あ";
         return cutShort(kept);
       }()},
      {std::string(room - 1, 'a') + "\n" + std::string(100, 'b'),
       cutShort(std::string(room - 1, 'a'))},
  };
  const auto child = testing_support::standardErrorOfChild([&cases] {
    for (const auto& c : cases) writeErrorLine(c.text);
    writeErrorLines({"thread 'main' failed at src/x.cpp:1:2:", "a\nb"});
  });
  ASSERT_TRUE(child.succeeded);
  const auto lines = linesOf(child.text);
  ASSERT_EQ(lines.size(), cases.size() + 2) << child.text;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(lines[i], cases[i].written) << "case " << i;
  }
  EXPECT_EQ(lines[cases.size()], "thread 'main' failed at src/x.cpp:1:2:");
  EXPECT_EQ(lines[cases.size() + 1], R"(a\nb)");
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
    const auto written = [&c](char letter) {
      if (c.length <= kLongestErrorLine) return std::string(c.length, letter);
      return cutShort(std::string(kLongestErrorLine - kCutMark.size(), letter));
    };
    const auto lines = linesOf(child.text);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(c.threads * c.lines));
    int mixed = 0;
    for (const auto& line : lines) {
      if (line.empty() || line != written(line[0])) ++mixed;
    }
    EXPECT_EQ(mixed, 0);
  }
}

// Nobody reads standard error: each line is lost after a short wait, on
// every thread, and the description the parent shares stays blocking.
TEST(WriteErrorLine, AFullPipeNobodyReadsLosesLinesInsteadOfHoldingTheProcess) {
  const testing_support::FullPipe pipe;
  ASSERT_GE(pipe.writer(), 0);
  const auto ended = testing_support::runWithTimeLimit(
      [&pipe] {
        ::dup2(pipe.writer(), STDERR_FILENO);
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t) {
          threads.emplace_back([] {
            for (int i = 0; i < 3; ++i) writeErrorLine(std::string(6000, 'x'));
          });
        }
        writeErrorLine("アップデートの確認に失敗しました: Exec format error (os error 8)");
        for (auto& thread : threads) thread.join();
        return std::string((::fcntl(STDERR_FILENO, F_GETFL) & O_NONBLOCK) != 0 ? "non-blocking"
                                                                               : "blocking");
      },
      std::chrono::seconds(20));
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ(*ended, "blocking");
}

// What a pipe holds now, read without waiting.
std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
  while (::poll(&ready, 1, 0) == 1) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// A reader that takes a page at a time, slowly but steadily: every line
// waits its turn, however long the lines before it take, and arrives.
TEST(WriteErrorLine, ASlowReaderLosesNoLine) {
  const testing_support::FullPipe pipe;
  ASSERT_GE(pipe.writer(), 0);
  const std::string line(kLongestErrorLine - kCutMark.size(), 'x');
  // The reader is a thread of the child, beside the writers: a process that
  // forks while another of its threads runs may leave the child an
  // allocator lock held for good (the address sanitizer's does).
  const auto child = testing_support::runWithTimeLimit(
      [&pipe, &line] {
        ::dup2(pipe.writer(), STDERR_FILENO);
        std::atomic<bool> ended = false;
        std::string read;
        std::thread reader([&] {
          char page[4096];
          while (!ended) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            pollfd ready{.fd = pipe.reader(), .events = POLLIN, .revents = 0};
            if (::poll(&ready, 1, 0) != 1) continue;
            const ssize_t got = ::read(pipe.reader(), page, sizeof page);
            if (got > 0) read.append(page, static_cast<std::size_t>(got));
          }
        });
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
          threads.emplace_back([&line] {
            for (int i = 0; i < 3; ++i) writeErrorLine(line);
          });
        }
        for (auto& thread : threads) thread.join();
        ended = true;
        reader.join();
        return read + drain(pipe.reader());
      },
      std::chrono::seconds(60));
  ASSERT_TRUE(child) << child.error();
  const std::string& text = *child;
  const auto lines = linesOf(text.substr(text.find('x')));
  EXPECT_EQ(lines, std::vector<std::string>(12, line));
}

// A pipe with room for a part of a line only: that part goes out, and once
// somebody reads again the next line starts on a line of its own.
TEST(WriteErrorLine, ALineCutOffByAFullPipeLeavesTheNextOnALineOfItsOwn) {
  const testing_support::FullPipe pipe;
  ASSERT_GE(pipe.writer(), 0);
  // Room for one page of the pipe, less than the line.
  char page[4096];
  ASSERT_EQ(::read(pipe.reader(), page, sizeof page), static_cast<ssize_t>(sizeof page));
  const auto ended = testing_support::runWithTimeLimit(
      [&pipe] {
        ::dup2(pipe.writer(), STDERR_FILENO);
        writeErrorLine(std::string(6000, 'x'));
        std::string read = drain(pipe.reader());
        writeErrorLine("next");
        return read + drain(pipe.reader());
      },
      std::chrono::seconds(20));
  ASSERT_TRUE(ended) << ended.error();
  ASSERT_GE(ended->size(), 4096u);
  const std::string tail = ended->substr(ended->find('x'));
  EXPECT_EQ(tail, std::string(4096, 'x') + "\nnext\n");
}

}  // namespace
}  // namespace vaelt::io
