#include "lib/io/replace_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/held_calls.hpp"

namespace vaelt::io {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& bytes, fs::perms mode = fs::perms(0644)) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  fs::permissions(path, mode);
}

std::optional<std::string> contentOf(const fs::path& path) {
  std::error_code ignored;
  if (!fs::is_regular_file(path, ignored)) return std::nullopt;
  return testing_support::readFile(path);
}

ino_t inodeOf(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

fs::perms modeOf(const fs::path& path) { return fs::status(path).permissions(); }

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::ranges::sort(names);
  return names;
}

// A folder "home" with the path to replace, "home/file", and a folder
// "elsewhere" that links may lead to.
struct Layout {
  Layout() {
    fs::create_directory(home());
    fs::create_directory(elsewhere());
  }
  fs::path home() const { return temp.path() / "home"; }
  fs::path elsewhere() const { return temp.path() / "elsewhere"; }
  fs::path file() const { return home() / "file"; }

  testing_support::TempDir temp;
};

TEST(ReplaceFile, KeepsWhatAPlainWriteWouldDo) {
  struct Case {
    const char* name;
    std::function<void(const Layout&)> make;
    std::optional<std::string> error;  // the error's text, nothing for success
    // What the replaced (or untouched) file holds, and where it is.
    std::function<fs::path(const Layout&)> written;
    std::optional<std::string> content;
    fs::perms mode;
    std::vector<std::string> homeEntries;
    std::vector<std::string> elsewhereEntries;
  };
  const auto file = [](const Layout& l) { return l.file(); };
  const auto target = [](const Layout& l) { return l.elsewhere() / "target"; };
  const Case cases[] = {
      {"no file yet",
       [](const Layout&) {},
       std::nullopt,
       file,
       "new",
       fs::perms(0644),
       {"file"},
       {}},
      {"a file is replaced",
       [](const Layout& l) { writeFile(l.file(), "old content"); },
       std::nullopt,
       file,
       "new",
       fs::perms(0644),
       {"file"},
       {}},
      {"its permission bits stay",
       [](const Layout& l) { writeFile(l.file(), "old", fs::perms(0600)); },
       std::nullopt,
       file,
       "new",
       fs::perms(0600),
       {"file"},
       {}},
      // Read-only by its mode, also for a caller who could write it anyway.
      {"a read-only file is not replaced",
       [](const Layout& l) { writeFile(l.file(), "old", fs::perms(0444)); },
       "Permission denied (os error 13)",
       file,
       "old",
       fs::perms(0444),
       {"file"},
       {}},
      {"a relative link is written through",
       [](const Layout& l) {
         writeFile(l.elsewhere() / "target", "old");
         fs::create_symlink("../elsewhere/target", l.file());
       },
       std::nullopt,
       target,
       "new",
       fs::perms(0644),
       {"file"},
       {"target"}},
      {"an absolute link is written through",
       [](const Layout& l) {
         writeFile(l.elsewhere() / "target", "old");
         fs::create_symlink(l.elsewhere() / "target", l.file());
       },
       std::nullopt,
       target,
       "new",
       fs::perms(0644),
       {"file"},
       {"target"}},
      {"a chain of links is followed to its end",
       [](const Layout& l) {
         writeFile(l.elsewhere() / "target", "old");
         fs::create_symlink("target", l.elsewhere() / "middle");
         fs::create_symlink("../elsewhere/middle", l.file());
       },
       std::nullopt,
       target,
       "new",
       fs::perms(0644),
       {"file"},
       {"middle", "target"}},
      {"a link to nothing yet creates its target",
       [](const Layout& l) { fs::create_symlink("../elsewhere/target", l.file()); },
       std::nullopt,
       target,
       "new",
       fs::perms(0644),
       {"file"},
       {"target"}},
      {"a link to a read-only file writes nothing",
       [](const Layout& l) {
         writeFile(l.elsewhere() / "target", "old", fs::perms(0444));
         fs::create_symlink("../elsewhere/target", l.file());
       },
       "Permission denied (os error 13)",
       target,
       "old",
       fs::perms(0444),
       {"file"},
       {"target"}},
      // A link is followed only to a regular file or to nothing yet.
      {"a link to a FIFO writes nothing",
       [](const Layout& l) {
         ASSERT_EQ(::mkfifo((l.elsewhere() / "target").c_str(), 0644), 0);
         fs::create_symlink("../elsewhere/target", l.file());
       },
       "the link leads to a FIFO, not to a regular file",
       target,
       std::nullopt,
       fs::perms::none,
       {"file"},
       {"target"}},
      {"a link to a socket writes nothing",
       [](const Layout& l) {
         ASSERT_EQ(testing_support::makeSocketNode(l.elsewhere() / "target"), 0);
         fs::create_symlink("../elsewhere/target", l.file());
       },
       "the link leads to a socket, not to a regular file",
       target,
       std::nullopt,
       fs::perms::none,
       {"file"},
       {"target"}},
      {"a link to a folder writes nothing",
       [](const Layout& l) {
         fs::create_directory(l.elsewhere() / "target");
         fs::create_symlink("../elsewhere/target", l.file());
       },
       "Is a directory (os error 21)",
       target,
       std::nullopt,
       fs::perms::none,
       {"file"},
       {"target"}},
      {"links in a loop",
       [](const Layout& l) {
         fs::create_symlink("loop", l.file());
         fs::create_symlink("file", l.home() / "loop");
       },
       "Too many levels of symbolic links (os error 40)",
       file,
       std::nullopt,
       fs::perms::none,
       {"file", "loop"},
       {}},
      {"a folder stands at the path",
       [](const Layout& l) { fs::create_directory(l.file()); },
       "Is a directory (os error 21)",
       file,
       std::nullopt,
       fs::perms::none,
       {"file"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Layout layout;
    c.make(layout);
    const ino_t before = inodeOf(c.written(layout));
    const auto replaced = replaceFile(layout.file(), "new");
    if (c.error) {
      ASSERT_FALSE(replaced);
      EXPECT_EQ(replaced.error().text(), *c.error);
      // Refused means untouched.
      EXPECT_EQ(inodeOf(c.written(layout)), before);
    } else {
      EXPECT_TRUE(replaced) << replaced.error().text();
      // Replaced as a whole, not written into.
      EXPECT_NE(inodeOf(c.written(layout)), before);
    }
    EXPECT_EQ(contentOf(c.written(layout)), c.content);
    if (c.content) {
      EXPECT_EQ(modeOf(c.written(layout)), c.mode);
    }
    // A link stays a link, and no temporary file is left anywhere.
    if (c.written(layout) != layout.file()) {
      EXPECT_TRUE(fs::is_symlink(layout.file()));
    }
    EXPECT_EQ(entries(layout.home()), c.homeEntries);
    EXPECT_EQ(entries(layout.elsewhere()), c.elsewhereEntries);
  }
}

TEST(ReplaceFile, AMissingFolderIsTheSystemsError) {
  testing_support::TempDir temp;
  const auto replaced = replaceFile(temp.path() / "missing" / "file", "new");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().text(), "No such file or directory (os error 2)");
}

int inFlightSignal = -1;

// Stops a write in the middle: the child of the test below may write a file
// of 64 KiB at most, and the signal for the first byte beyond parks it there
// for good, inside replaceFile, after telling the test.
void parkInFlight(int /*signal*/) {
  const char ready = '!';
  (void)::write(inFlightSignal, &ready, 1);
  for (;;) ::pause();
}

TEST(RemoveLeftTemporaries, LeavesAWriteInFlightAndRemovesWhatAKilledWriterLeft) {
  const Layout layout;
  writeFile(layout.file(), "old");
  // Names that only look like a temporary file of "file".
  const std::vector<std::string> bystanders = {".file..tmp", ".file.12.tmp.bak", ".file.1x.tmp",
                                               ".other.12.tmp", "file.12.tmp"};
  for (const auto& name : bystanders) writeFile(layout.home() / name, "x");

  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const pid_t writer = ::fork();
  if (writer == 0) {
    inFlightSignal = fds[1];
    const rlimit limit{64 * 1024, 64 * 1024};
    struct sigaction park {};
    park.sa_handler = parkInFlight;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0 || ::sigaction(SIGXFSZ, &park, nullptr) != 0) {
      ::_exit(3);
    }
    (void)replaceFile(layout.file(), std::string(1 << 20, 'n'));
    ::_exit(4);
  }
  ::close(fds[1]);
  pollfd ready{fds[0], POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 20'000), 1) << "the writer never got under way";
  ::close(fds[0]);
  const fs::path temporary = layout.home() / (".file." + std::to_string(writer) + ".tmp");
  EXPECT_TRUE(fs::exists(temporary));

  EXPECT_TRUE(removeLeftTemporaries(layout.file()).has_value());
  EXPECT_TRUE(fs::exists(temporary)) << "a write in flight was removed";

  ::kill(writer, SIGKILL);
  int status = 0;
  ::waitpid(writer, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_TRUE(fs::exists(temporary));
  EXPECT_TRUE(removeLeftTemporaries(layout.file()).has_value());

  EXPECT_EQ(contentOf(layout.file()), "old");
  std::vector<std::string> left = bystanders;
  left.push_back("file");
  std::ranges::sort(left);
  EXPECT_EQ(entries(layout.home()), left);
}

// A clean-up may come between a writer's open and its lock; the writer must
// then start afresh rather than write into a file that has lost its name.
// The writer's lock waits until the clean-up is done, so it comes there
// every time.
TEST(RemoveLeftTemporaries, NeverBreaksAWriteOfAnotherProcess) {
  const Layout layout;
  std::vector<std::string> before;
  std::vector<std::string> after;
  const auto written = testing_support::runHoldingCalls(
      {SYS_flock},
      [&](int, int held) {
        if (held > 0) return;
        before = entries(layout.home());
        EXPECT_TRUE(removeLeftTemporaries(layout.file()).has_value());
        after = entries(layout.home());
      },
      [&] {
        const auto replaced = replaceFile(layout.file(), "https://t.vaelt.test");
        return replaced ? testing_support::readFile(layout.file()) : replaced.error().text();
      });
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(*written, "https://t.vaelt.test");
  // The clean-up found the writer's fresh file unlocked, and took it.
  ASSERT_EQ(before.size(), 1u);
  EXPECT_TRUE(before[0].starts_with(".file.")) << before[0];
  EXPECT_EQ(after, std::vector<std::string>{});
  EXPECT_EQ(entries(layout.home()), std::vector<std::string>{"file"});
}

// Clean-ups as fast as they come while another process writes, at whatever
// moments they land.
TEST(RemoveLeftTemporaries, ManyCleanUpsAmongManyWritesBreakNone) {
  const Layout layout;
  constexpr int kWrites = 200;
  const pid_t writer = ::fork();
  if (writer == 0) {
    int failures = 0;
    for (int i = 0; i < kWrites; ++i) {
      const std::string content = "https://t" + std::to_string(i) + ".vaelt.test";
      if (!replaceFile(layout.file(), content) ||
          testing_support::readFile(layout.file()) != content) {
        ++failures;
      }
    }
    ::_exit(failures > 100 ? 100 : failures);
  }
  int status = 0;
  int sweeps = 0;
  while (::waitpid(writer, &status, WNOHANG) == 0) {
    EXPECT_TRUE(removeLeftTemporaries(layout.file()).has_value());
    ++sweeps;
  }
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed writes, with " << sweeps << " clean-ups between";
  EXPECT_EQ(entries(layout.home()), std::vector<std::string>{"file"});
}

// What a link leads to may change between the check and the rename: a FIFO
// put in the target's place just before the writer's rename stays as it is.
TEST(ReplaceFile, ANodeThatTakesTheTargetsPlaceMeanwhileIsNotReplaced) {
  struct Case {
    const char* name;
    bool targetAtStart;
  };
  const Case cases[] = {{"a link to a file", true}, {"a link to nothing yet", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Layout layout;
    const fs::path target = layout.elsewhere() / "target";
    if (c.targetAtStart) writeFile(target, "old");
    fs::create_symlink("../elsewhere/target", layout.file());
    ino_t fifo = 0;
    const auto written = testing_support::runHoldingCalls(
        {SYS_rename, SYS_renameat, SYS_renameat2},
        [&](int, int held) {
          if (held > 0) return;
          fs::remove(target);
          ASSERT_EQ(::mkfifo(target.c_str(), 0644), 0);
          fifo = inodeOf(target);
        },
        [&] {
          const auto replaced = replaceFile(layout.file(), "new");
          return replaced ? std::string("replaced") : replaced.error().text();
        });
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(*written, "the link leads to a FIFO, not to a regular file");
    EXPECT_TRUE(fs::is_fifo(target));
    EXPECT_EQ(inodeOf(target), fifo);
    EXPECT_TRUE(fs::is_symlink(layout.file()));
    EXPECT_EQ(entries(layout.home()), std::vector<std::string>{"file"});
    EXPECT_EQ(entries(layout.elsewhere()), std::vector<std::string>{"target"});
  }
}

TEST(RemoveLeftTemporaries, AMissingFolderHasNone) {
  const Layout layout;
  EXPECT_TRUE(removeLeftTemporaries(layout.home() / "missing" / "file").has_value());
}

}  // namespace
}  // namespace vaelt::io
