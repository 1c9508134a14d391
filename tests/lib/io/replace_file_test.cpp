#include "lib/io/replace_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/held_calls.hpp"
#include "support/small_disk.hpp"
#include "support/time_limit.hpp"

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

// The entries of `folder`, one a line after `label`, each with what it is:
// "FIFO", "device", or "file:" and its content. This process's id in a name
// shows as "<pid>".
std::string describeFolder(const std::string& label, const fs::path& folder) {
  std::string text;
  const std::string pid = std::to_string(::getpid());
  for (std::string name : entries(folder)) {
    struct stat status {};
    ::lstat((folder / name).c_str(), &status);
    const std::string kind = S_ISFIFO(status.st_mode)  ? "FIFO"
                             : S_ISCHR(status.st_mode) ? "device"
                             : S_ISLNK(status.st_mode) ? "link"
                             : S_ISREG(status.st_mode)
                                 ? "file:" + testing_support::readFile(folder / name)
                                 : "other";
    if (const auto at = name.find(pid); at != std::string::npos) {
      name.replace(at, pid.size(), "<pid>");
    }
    text += "\n" + label + ": " + name + " " + kind;
  }
  return text;
}

// What a replaceFile of the layout's file gave, and what both folders hold
// afterwards, for a child to hand back.
std::string replaceAndDescribe(const Layout& layout) {
  const auto replaced = replaceFile(layout.file(), "new");
  std::string text = replaced ? "replaced" : replaced.error().text();
  const std::string pid = std::to_string(::getpid());
  if (const auto at = text.find(pid); at != std::string::npos) {
    text.replace(at, pid.size(), "<pid>");
  }
  return text + describeFolder("home", layout.home()) +
         describeFolder("elsewhere", layout.elsewhere());
}

const std::vector<int> kRenames = {SYS_rename, SYS_renameat, SYS_renameat2};

// What a link leads to may change between the check and the rename: a FIFO
// put in the target's place just before the writer's rename stays as it is,
// also when swapping it back fails.
TEST(ReplaceFile, ANodeThatTakesTheTargetsPlaceMeanwhileIsNotReplaced) {
  struct Case {
    const char* name;
    bool targetAtStart;
    // The errors the swap back, and the plain rename after it, fail with.
    int swapBackError;
    int renameBackError;
    std::string described;
  };
  const std::string fifoRefused = "the link leads to a FIFO, not to a regular file";
  const std::string back = "\nhome: file link\nelsewhere: target FIFO";
  const Case cases[] = {
      {"a link to a file", true, 0, 0, fifoRefused + back},
      {"a link to nothing yet", false, 0, 0, fifoRefused + back},
      // The new file is only ours: a plain rename puts the node back over it.
      {"the swap back fails", true, EIO, 0, fifoRefused + back},
      {"nothing puts the node back", true, EIO, EIO,
       fifoRefused + "; it could not be put back and is left at " + "ELSEWHERE/.target.<pid>.tmp" +
           ": Input/output error (os error 5)\nhome: file link\nelsewhere: .target.<pid>.tmp FIFO"
           "\nelsewhere: target file:new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Layout layout;
    const fs::path target = layout.elsewhere() / "target";
    if (c.targetAtStart) writeFile(target, "old");
    fs::create_symlink("../elsewhere/target", layout.file());
    ino_t fifo = 0;
    const auto written = testing_support::runAnsweringCalls(
        kRenames,
        [&](const seccomp_notif&, int held) {
          if (held == 0) {
            fs::remove(target);
            EXPECT_EQ(::mkfifo(target.c_str(), 0644), 0);
            fifo = inodeOf(target);
          }
          // The first swap brings the FIFO to the temporary name; the next
          // rename would take it back.
          if (held == 2) return c.swapBackError;
          if (held == 3) return c.renameBackError;
          return 0;
        },
        [&] { return replaceAndDescribe(layout); });
    ASSERT_TRUE(written.has_value()) << written.error();
    std::string described = c.described;
    if (const auto at = described.find("ELSEWHERE"); at != std::string::npos) {
      // As the link leads there.
      described.replace(at, 9, (layout.home() / "../elsewhere").string());
    }
    EXPECT_EQ(*written, described);
    if (c.renameBackError == 0) {
      EXPECT_EQ(inodeOf(target), fifo);
    }
  }
}

// Some file systems (FUSE, exFAT, some network file systems) keep a name
// free in a rename but cannot swap two names: there a link is still written
// through to a file, and still never to anything else.
TEST(ReplaceFile, WithoutSwappingNamesALinkLeadsOnlyToAFile) {
  struct Case {
    const char* name;
    std::function<int(const fs::path&)> make;  // the link's target; 0 or the error number
    // Whatever takes the target's place at the first rename.
    std::function<int(const fs::path&)> meanwhile;
    std::string described;
    int renames;
  };
  const auto file = [](const fs::path& p) {
    writeFile(p, "old");
    return 0;
  };
  const auto nothing = [](const fs::path&) { return 0; };
  const auto fifo = [](const fs::path& p) { return ::mkfifo(p.c_str(), 0644) == 0 ? 0 : errno; };
  const auto device = [](const fs::path& p) {
    return ::mknod(p.c_str(), S_IFCHR | 0644, ::makedev(1, 3)) == 0 ? 0 : errno;
  };
  const auto fifoInstead = [&](const fs::path& p) {
    fs::remove(p);
    return fifo(p);
  };
  const std::string link = "\nhome: file link";
  const Case cases[] = {
      // Refused to keep the name free, refused to swap, then renamed over.
      {"a link to a file", file, nullptr, "replaced" + link + "\nelsewhere: target file:new", 3},
      {"a link to nothing yet", nothing, nullptr,
       "replaced" + link + "\nelsewhere: target file:new", 1},
      // Refused before anything is written.
      {"a link to a FIFO", fifo, nullptr,
       "the link leads to a FIFO, not to a regular file" + link + "\nelsewhere: target FIFO", 0},
      {"a link to a device", device, nullptr,
       "the link leads to a character device, not to a regular file" + link +
           "\nelsewhere: target device",
       0},
      // Looked at once more just before the plain rename.
      {"a FIFO takes the file's place meanwhile", file, fifoInstead,
       "the link leads to a FIFO, not to a regular file" + link + "\nelsewhere: target FIFO", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Layout layout;
    const fs::path target = layout.elsewhere() / "target";
    int renames = 0;
    const auto written = testing_support::runAnsweringCalls(
        kRenames,
        [&](const seccomp_notif& call, int) {
          ++renames;
          if (renames == 1 && c.meanwhile) {
            EXPECT_EQ(c.meanwhile(target), 0);
          }
          const bool swap =
              call.data.nr == SYS_renameat2 && (call.data.args[4] & RENAME_EXCHANGE) != 0;
          return swap ? EINVAL : 0;
        },
        [&]() -> std::string {
          // A disk of the child's own, where a device node may be made; the
          // test changes the target from outside only where there is none.
          if (!c.meanwhile) {
            if (auto refused = testing_support::mountSmallDisk(layout.elsewhere())) return *refused;
          }
          if (const int error = c.make(target); error != 0) {
            return std::string("cannot make the target: ") + std::strerror(error);
          }
          fs::create_symlink(target, layout.file());
          return replaceAndDescribe(layout);
        });
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(*written, c.described);
    EXPECT_EQ(renames, c.renames);
  }
}

// Under a temporary file's name may stand anything; only a regular file is
// ever opened, so a FIFO or a device there is neither opened nor removed,
// while a dead writer's file beside them goes.
TEST(RemoveLeftTemporaries, OpensNothingButRegularFiles) {
  const Layout layout;
  const auto swept = testing_support::runWithTimeLimit(
      [&]() -> std::string {
        if (auto refused = testing_support::mountSmallDisk(layout.home())) return *refused;
        const fs::path fifo = layout.home() / ".file.11.tmp";
        const fs::path device = layout.home() / ".file.12.tmp";
        if (::mkfifo(fifo.c_str(), 0644) != 0 ||
            ::mknod(device.c_str(), S_IFCHR | 0644, ::makedev(1, 3)) != 0) {
          return std::string("cannot make the nodes: ") + std::strerror(errno);
        }
        writeFile(layout.home() / ".file.13.tmp", "left by a dead writer");
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch < 0 || ::inotify_add_watch(watch, fifo.c_str(), IN_OPEN) < 0 ||
            ::inotify_add_watch(watch, device.c_str(), IN_OPEN) < 0) {
          return std::string("cannot watch the nodes: ") + std::strerror(errno);
        }
        const auto removed = removeLeftTemporaries(layout.file());
        std::string text = removed ? "swept" : removed.error().text();
        alignas(inotify_event) char events[4096];
        if (::read(watch, events, sizeof events) > 0) text += "\na node was opened";
        return text + describeFolder("home", layout.home());
      },
      std::chrono::seconds(20));
  ASSERT_TRUE(swept.has_value()) << swept.error();
  EXPECT_EQ(*swept, "swept\nhome: .file.11.tmp FIFO\nhome: .file.12.tmp device");
}

TEST(RemoveLeftTemporaries, AMissingFolderHasNone) {
  const Layout layout;
  EXPECT_TRUE(removeLeftTemporaries(layout.home() / "missing" / "file").has_value());
}

}  // namespace
}  // namespace vaelt::io
