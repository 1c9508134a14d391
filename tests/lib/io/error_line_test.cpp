#include "lib/io/error_line.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/io/error_writer.hpp"
#include "support/files.hpp"
#include "support/full_pipe.hpp"
#include "support/small_disk.hpp"
#include "support/standard_error.hpp"
#include "support/time_limit.hpp"

namespace vaelt::io {
namespace {

struct NoStderrCase {
  const char* name;
  std::function<void()> setup;
};

// A descriptor the child closes once its line is handed over; -1 for none.
int leavesAfterTheLine = -1;

// The line goes to the writer, which meets a standard error that takes
// nothing: the process goes on, quietly, with SIGPIPE at its default
// action, whenever the reader leaves.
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
      {"full pipe whose reader leaves while the line waits",
       [] {
         const testing_support::FullPipe full;
         if (full.writer() < 0) _exit(3);
         dup2(full.writer(), STDERR_FILENO);
         leavesAfterTheLine = dup(full.reader());
       }},
      {"read-only descriptor",
       [] {
         int fds[2];
         if (pipe(fds) != 0) _exit(3);
         dup2(fds[0], STDERR_FILENO);
       }},
  };
  for (const auto& c : cases) {
    const auto ended = testing_support::runWithTimeLimit(
        [&c] {
          c.setup();
          signal(SIGPIPE, SIG_DFL);
          errno = 0;
          writeErrorLine("設定ディレクトリを解決できませんでした: unknown path");
          if (errno != 0) return std::string("errno changed");  // the caller's is left alone
          if (leavesAfterTheLine >= 0) close(leavesAfterTheLine);
          finishErrorLines(std::chrono::seconds(10));
          return std::string("ended");
        },
        std::chrono::seconds(20));
    EXPECT_EQ(ended, "ended") << c.name << ": " << (ended ? *ended : ended.error());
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
      // Each class of what is escaped, at both of its ends, and just beyond.
      {std::string("\0|\x1f| |\x7f|~"sv), R"(\0|\u{1f}| |\u{7f}|~)"},
      {"\u0080|\u009f|\u00a0", R"(\u{80}|\u{9f}|)"
                                 "\u00a0"},
      {"\u2027|\u2028|\u2029|\u202a", "\u2027|" R"(\u{2028}|\u{2029}|)"
                                       "\u202a"},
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
      // Escapes that grow the line past its length before the cut: whole
      // escapes are kept, within the length.
      {std::string(2000, '\x01') + "\u2028",
       [room] {
         std::string kept;
         while (kept.size() + 6 <= room) kept += R"(\u{1})";
         return cutShort(kept);
       }()},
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
  const Case cases[] = {{8, 200, 50}, {2, 20 * 1024, 50}};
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

// What the full pipe `pipe` gives a reader that starts only now, taking a
// page each `pause` while `work` runs, and all that is left after it; the
// filling of the pipe left out.
// The reader is a thread of the child that writes, beside its writers: a
// process that forks while another of its threads runs may leave the child
// an allocator lock held for good (the address sanitizer's does).
std::string readSlowlyWhile(const testing_support::FullPipe& pipe, std::chrono::milliseconds pause,
                            const std::function<void()>& work) {
  std::atomic<bool> ended = false;
  std::string read;
  std::thread reader([&] {
    char page[4096];
    while (!ended) {
      std::this_thread::sleep_for(pause);
      pollfd ready{.fd = pipe.reader(), .events = POLLIN, .revents = 0};
      if (::poll(&ready, 1, 0) != 1) continue;
      const ssize_t got = ::read(pipe.reader(), page, sizeof page);
      if (got > 0) read.append(page, static_cast<std::size_t>(got));
    }
  });
  work();
  ended = true;
  reader.join();
  read += pipe.readWithoutWaiting();
  return testing_support::FullPipe::withoutFilling(read);
}

// Numbered lines of `length` bytes, so that a lost or repeated one shows.
std::string numbered(int number, std::size_t length) {
  std::string line = "line " + std::to_string(number) + " ";
  line.resize(std::max(length, line.size()), '.');
  return line;
}

// Standard error a full pipe nobody reads: the writer is stuck in its first
// write, and every caller, the main thread and others alike, returns all
// the same. What does not fit in the queue meanwhile is lost and told of,
// once, before the next line, which comes after all that fitted.
TEST(WriteErrorLine, CallersNeverWaitForStandardErrorAndAFullQueueTellsWhatWasLost) {
  struct Case {
    const char* name;
    std::size_t length;
    std::size_t held;  // how many such texts the queue holds
  };
  const Case cases[] = {
      {"short lines fill it by number", 40, kQueuedErrorTexts},
      {"long lines fill it by size", 8000, kQueuedErrorBytes / 8001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int lines = static_cast<int>(c.held) + 40;
    const testing_support::FullPipe pipe;
    ASSERT_GE(pipe.writer(), 0);
    const auto ended = testing_support::runWithTimeLimit(
        [&] {
          ::dup2(pipe.writer(), STDERR_FILENO);
          std::thread other([&] {
            for (int i = 0; i < lines; i += 2) writeErrorLine(numbered(i, c.length));
          });
          for (int i = 1; i < lines; i += 2) writeErrorLine(numbered(i, c.length));
          other.join();
          return readSlowlyWhile(pipe, std::chrono::milliseconds(1), [] {
            finishErrorLines(std::chrono::seconds(10));
            writeErrorLine("after");
            finishErrorLines(std::chrono::seconds(10));
          });
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(ended) << ended.error();
    const auto written = linesOf(*ended);
    ASSERT_GE(written.size(), 2u);
    const std::size_t kept = written.size() - 2;
    // The writer may have taken one text out of the queue before its write.
    EXPECT_GE(kept, c.held);
    EXPECT_LE(kept, c.held + 1);
    std::vector<bool> seen(static_cast<std::size_t>(lines));
    for (std::size_t i = 0; i < kept; ++i) {
      const int number = std::stoi(written[i].substr(5));
      ASSERT_EQ(written[i], numbered(number, c.length));
      EXPECT_FALSE(seen[static_cast<std::size_t>(number)]) << written[i];
      seen[static_cast<std::size_t>(number)] = true;
    }
    EXPECT_EQ(written[kept], std::to_string(lines - static_cast<int>(kept)) +
                                 " failure lines were lost: standard error did not keep up");
    EXPECT_EQ(written[kept + 1], "after");
  }
}

// Nobody reads until every caller has returned, then a reader takes a page
// at a time, slowly: no line is lost for being written late or waiting long.
TEST(WriteErrorLine, AReaderThatStopsThenReadsSlowlyLosesNoLine) {
  const testing_support::FullPipe pipe;
  ASSERT_GE(pipe.writer(), 0);
  const std::string line(kLongestErrorLine - kCutMark.size(), 'x');
  const auto child = testing_support::runWithTimeLimit(
      [&pipe, &line] {
        ::dup2(pipe.writer(), STDERR_FILENO);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
          threads.emplace_back([&line] {
            for (int i = 0; i < 3; ++i) writeErrorLine(line);
          });
        }
        for (auto& thread : threads) thread.join();
        return readSlowlyWhile(pipe, std::chrono::milliseconds(20),
                               [] { finishErrorLines(std::chrono::seconds(50)); });
      },
      std::chrono::seconds(60));
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(linesOf(*child), std::vector<std::string>(12, line));
}

// A disk with room for a part of a line only: that part goes out, and once
// there is room again the next line starts on a line of its own.
TEST(WriteErrorLine, ALineCutOffByAFullDiskLeavesTheNextOnALineOfItsOwn) {
  const testing_support::TempDir folder;
  const auto ended = testing_support::runWithTimeLimit(
      [&folder] {
        if (auto refused = testing_support::mountSmallDisk(folder.path())) return *refused;
        const auto filler = folder.path() / "filler";
        const int fill = ::open(filler.c_str(), O_WRONLY | O_CREAT, 0600);
        const std::string page(4096, '.');
        while (::write(fill, page.data(), page.size()) > 0) {
        }
        // Room for one page, less than the line.
        ::ftruncate(fill, ::lseek(fill, 0, SEEK_CUR) - 4096);
        ::close(fill);
        const auto log = folder.path() / "stderr";
        ::dup2(::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600), STDERR_FILENO);
        writeErrorLine(std::string(6000, 'x'));
        finishErrorLines(std::chrono::seconds(10));
        ::unlink(filler.c_str());
        writeErrorLine("next");
        finishErrorLines(std::chrono::seconds(10));
        return testing_support::readFile(log);
      },
      std::chrono::seconds(20));
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ(*ended, std::string(4096, 'x') + "\nnext\n");
}

// A child made by fork while the parent's writer runs has no writer of its
// own at first: it gets one, and its lines out, and none of the parent's.
TEST(WriteErrorLine, AForkedChildWritesItsOwnLines) {
  const auto ended = testing_support::runWithTimeLimit(
      [] {
        int fds[2];
        if (::pipe(fds) != 0) return std::string("no pipe");
        ::dup2(fds[1], STDERR_FILENO);
        ::close(fds[1]);
        writeErrorLine("parent");
        if (!finishErrorLines(std::chrono::seconds(10))) return std::string("parent unfinished");
        const pid_t child = ::fork();
        if (child == 0) {
          writeErrorLine("child");
          ::_exit(finishErrorLines(std::chrono::seconds(10)) ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(STDERR_FILENO);
        std::string text;
        char buffer[256];
        for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
          text.append(buffer, static_cast<std::size_t>(got));
        }
        return text + "status " + std::to_string(status);
      },
      std::chrono::seconds(30));
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ(*ended, "parent\nchild\nstatus 0");
}

}  // namespace
}  // namespace vaelt::io
