#include "shell/tenant_store.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <latch>
#include <thread>

#include "runtime/durable_work.hpp"
#include "shell/navigation_fakes.hpp"
#include "support/files.hpp"
#include "support/held_calls.hpp"
#include "support/small_disk.hpp"
#include "support/time_limit.hpp"

namespace vaelt::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::FakeShell;
using fakes::fileContent;
using fakes::parseUrl;
using fakes::StderrCapture;
using fakes::TempDir;

constexpr std::string_view kBase = "vaelt.test";
constexpr std::string_view kRecordFailure = "前回のテナントを記録できませんでした(";

void writeFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

ino_t inodeOf(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

std::vector<std::string> folderEntries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::ranges::sort(names);
  return names;
}

// Waits for the writes that navigations handed over.
void settle() { ASSERT_TRUE(runtime::waitForDurableWork(20s)) << "a write never ended"; }

// A configuration folder in a temporary place, the file in it, and a store
// loaded from it the way the program does at start.
struct Fixture {
  explicit Fixture(std::optional<std::string_view> initialFile = std::nullopt)
      : folder(temp.path() / "config" / "jp.co.minterra.vaelt.desktop"), shell(folder) {
    if (initialFile) {
      fs::create_directories(folder);
      writeFile(file(), *initialFile);
    }
    store = loadTenantStore(shell.handle);
  }
  // The writes handed over end before the folder goes.
  ~Fixture() { (void)runtime::waitForDurableWork(20s); }
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;

  fs::path file() const { return folder / "last-tenant"; }
  // One navigation, and the write it hands over.
  void navigate(std::string_view address) {
    recordTenant(store, kBase, parseUrl(address));
    settle();
  }

  TempDir temp;
  fs::path folder;
  FakeShell shell;
  TenantStore store;
};

TEST(LoadTenantStore, ReadsTheTrimmedTextOrNothing) {
  struct Case {
    const char* name;
    std::optional<std::string_view> file;
    std::optional<std::string_view> remembered;
  };
  const Case cases[] = {
      {"no file", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt},
      {"blank", " \t\r\n\v\f", std::nullopt},
      {"only Unicode white space", "\u3000\u00A0\u2028", std::nullopt},
      {"bare origin", "https://acme.vaelt.test", "https://acme.vaelt.test"},
      {"trailing line feed from an editor", "https://acme.vaelt.test\n", "https://acme.vaelt.test"},
      {"Windows line end", "https://acme.vaelt.test\r\n", "https://acme.vaelt.test"},
      {"every kind of white space around",
       "\xC2\x85\u1680\u2000\u200A\u2029\u202F\u205F\u3000https://acme.vaelt.test"
       "\u00A0\u2028\x09\x0D\x20",
       "https://acme.vaelt.test"},
      {"white space inside stays", " a\u3000b ", "a\u3000b"},
      {"byte-order mark is not white space", "\uFEFFhttps://acme.vaelt.test",
       "\uFEFFhttps://acme.vaelt.test"},
      {"zero-width space is not white space", "\u200Bx\u180E", "\u200Bx\u180E"},
      {"any text is taken as it stands", "null", "null"},
      {"stray continuation byte", "https://acme.vaelt.test\x80", std::nullopt},
      {"truncated sequence", "https://acme.vaelt.test\xE3\x80", std::nullopt},
      {"overlong encoding", "\xC0\xAF", std::nullopt},
      {"surrogate", "\xED\xA0\x80", std::nullopt},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", std::nullopt},
      {"Latin-1 text", "caf\xE9", std::nullopt},
  };
  for (const auto& c : cases) {
    StderrCapture stderrCapture;
    Fixture fixture(c.file);
    EXPECT_EQ(fixture.store.tenantFilePath, fixture.file()) << c.name;
    EXPECT_EQ(fixture.store.rememberedTenant.get(), c.remembered) << c.name;
    // Reading never changes, creates or removes anything.
    EXPECT_EQ(fileContent(fixture.file()), c.file) << c.name;
    if (!c.file) {
      EXPECT_FALSE(fs::exists(fixture.folder)) << c.name;
    }
    EXPECT_TRUE(stderrCapture.lines().empty()) << c.name;
  }
}

TEST(LoadTenantStore, AnUnreadableFileMeansNothingRemembered) {
  Fixture fixture;
  fs::create_directories(fixture.file());  // a folder where the file should be
  StderrCapture stderrCapture;
  const TenantStore store = loadTenantStore(fixture.shell.handle);
  EXPECT_EQ(store.rememberedTenant.get(), std::nullopt);
  EXPECT_TRUE(stderrCapture.lines().empty());
}

// A run killed while it wrote the file left its temporary file; the next
// start removes it and keeps everything else.
TEST(LoadTenantStore, RemovesWhatAKilledRunsWriteLeft) {
  Fixture fixture("https://acme.vaelt.test");
  writeFile(fixture.folder / ".last-tenant.4242.tmp", "https://eu.ac");
  StderrCapture stderrCapture;
  const TenantStore store = loadTenantStore(fixture.shell.handle);
  EXPECT_EQ(folderEntries(fixture.folder), std::vector<std::string>{"last-tenant"});
  EXPECT_EQ(store.rememberedTenant.get(), "https://acme.vaelt.test");
  EXPECT_TRUE(stderrCapture.lines().empty());
}

// Whatever stands at the file's place, start-up reads it silently, at once
// and within bounded memory: anything but a small regular file is nothing
// remembered. Each case runs with a time limit, since the fault it guards
// against is a start that never ends.
TEST(LoadTenantStore, TakesOnlyASmallRegularFileAndNeverWaits) {
  constexpr std::size_t kLimit = 64 * 1024;
  const std::string origin = "https://acme.vaelt.test";
  // The origin followed by spaces, `size` bytes in all: trimmed, it would be
  // a tenant.
  const auto padded = [&](std::size_t size) {
    return origin + std::string(size - origin.size(), ' ');
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::optional<std::string> remembered;
  };
  const Case cases[] = {
      {"a file of 64 KiB", [&](const fs::path& p) { writeFile(p, padded(kLimit)); }, origin},
      {"a link to a small file",
       [&](const fs::path& p) {
         writeFile(p.parent_path() / "elsewhere", origin);
         fs::create_symlink("elsewhere", p);
       },
       origin},
      {"one byte more than 64 KiB", [&](const fs::path& p) { writeFile(p, padded(kLimit + 1)); },
       std::nullopt},
      {"a 100 MB file", [&](const fs::path& p) { writeFile(p, padded(100'000'000)); },
       std::nullopt},
      {"a FIFO nobody writes", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       std::nullopt},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       std::nullopt},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fixture;
    fs::create_directories(fixture.folder);
    c.make(fixture.file());
    const auto loaded = testing_support::runWithTimeLimit(
        [&] {
          StderrCapture stderrCapture;
          const TenantStore store = loadTenantStore(fixture.shell.handle);
          std::string result = store.rememberedTenant.get().value_or("(nothing)");
          for (const auto& line : stderrCapture.lines()) result += "\nstandard error: " + line;
          return result;
        },
        10s);
    if (!loaded) {
      ADD_FAILURE() << "loading: " << loaded.error();
      continue;
    }
    EXPECT_EQ(*loaded, c.remembered.value_or("(nothing)"));
  }
}

TEST(LoadTenantStore, UnresolvableFolderKeepsTheTenantForThisRunOnly) {
  StderrCapture stderrCapture;
  FakeShell shell(std::nullopt);
  TenantStore store = loadTenantStore(shell.handle);
  EXPECT_EQ(store.tenantFilePath, std::nullopt);
  EXPECT_EQ(store.rememberedTenant.get(), std::nullopt);

  recordTenant(store, kBase, parseUrl("https://acme.vaelt.test/"));
  EXPECT_EQ(store.rememberedTenant.get(), "https://acme.vaelt.test");
  recordTenant(store, kBase, parseUrl("https://vaelt.test/"));
  EXPECT_EQ(store.rememberedTenant.get(), std::nullopt);

  EXPECT_EQ(stderrCapture.lines(),
            std::vector<std::string>{"設定ディレクトリを解決できませんでした: unknown path"});
}

TEST(ChooseStartUrl, OpensTheRememberedTenantOnlyWhenItQualifies) {
  const url::Url entry = parseUrl("https://vaelt.test/dashboard");
  struct Case {
    std::optional<std::string_view> remembered;
    std::string_view start;
  };
  const Case cases[] = {
      {std::nullopt, "https://vaelt.test/dashboard"},
      {"https://acme.vaelt.test", "https://acme.vaelt.test/"},
      {"https://eu.acme.vaelt.test", "https://eu.acme.vaelt.test/"},
      {"HTTPS://ACME.VAELT.TEST", "https://acme.vaelt.test/"},
      {"https://acme.vaelt.test:443", "https://acme.vaelt.test/"},
      {"https://acme.vaelt.test:8443", "https://acme.vaelt.test:8443/"},
      {"https://acme.vaelt.test/projects/7?tab=a#b", "https://acme.vaelt.test/projects/7?tab=a#b"},
      {"http://acme.vaelt.test", "http://acme.vaelt.test/"},
      // Refused: a scheme other than http and https, whatever its host; the
      // window would run or show it before any rule saw it.
      {"javascript://acme.vaelt.test/%0Adocument.title=%22x%22", "https://vaelt.test/dashboard"},
      {"JAVASCRIPT://acme.vaelt.test/%0Aalert(1)", "https://vaelt.test/dashboard"},
      {"file://acme.vaelt.test/etc/passwd", "https://vaelt.test/dashboard"},
      {"data://acme.vaelt.test/,x", "https://vaelt.test/dashboard"},
      {"ftp://acme.vaelt.test", "https://vaelt.test/dashboard"},
      {"wss://acme.vaelt.test", "https://vaelt.test/dashboard"},
      {"custom://acme.vaelt.test", "https://vaelt.test/dashboard"},
      // Refused: no absolute URL, no host, or no tenant host.
      {"null", "https://vaelt.test/dashboard"},
      {"acme.vaelt.test", "https://vaelt.test/dashboard"},
      {"\uFEFFhttps://acme.vaelt.test", "https://vaelt.test/dashboard"},
      {"https://", "https://vaelt.test/dashboard"},
      {"mailto:someone@acme.vaelt.test", "https://vaelt.test/dashboard"},
      {"https://vaelt.test", "https://vaelt.test/dashboard"},
      {"https://evilvaelt.test", "https://vaelt.test/dashboard"},
      {"https://acme.vaelt.test.example", "https://vaelt.test/dashboard"},
      {"https://login.example", "https://vaelt.test/dashboard"},
      {"https://192.0.2.1", "https://vaelt.test/dashboard"},
  };
  for (const auto& c : cases) {
    TenantStore store{.tenantFilePath = std::nullopt,
                      .rememberedTenant = RememberedTenant(
                          c.remembered ? std::optional<std::string>(*c.remembered) : std::nullopt)};
    EXPECT_EQ(chooseStartUrl(store, kBase, entry).href(), c.start)
        << (c.remembered ? *c.remembered : "(nothing)");
    // The text is kept as it was, also when it was refused.
    EXPECT_EQ(store.rememberedTenant.get(), c.remembered);
  }
}

TEST(RecordTenant, StoresTheOriginOfATenantHost) {
  struct Case {
    std::string_view navigation;
    std::string_view stored;
  };
  const Case cases[] = {
      {"https://acme.vaelt.test/projects?id=7#top", "https://acme.vaelt.test"},
      {"https://eu.acme.vaelt.test/", "https://eu.acme.vaelt.test"},
      {"http://acme.vaelt.test/", "http://acme.vaelt.test"},
      {"https://acme.vaelt.test:443/", "https://acme.vaelt.test"},
      {"https://acme.vaelt.test:8443/x", "https://acme.vaelt.test:8443"},
      {"http://acme.vaelt.test:443/", "http://acme.vaelt.test:443"},
      {"ftp://acme.vaelt.test:21/file", "ftp://acme.vaelt.test"},
      {"wss://acme.vaelt.test/socket", "wss://acme.vaelt.test"},
      {"https://user:secret@acme.vaelt.test/", "https://acme.vaelt.test"},
      {"HTTPS://ACME.Vaelt.Test/", "https://acme.vaelt.test"},
      // A tenant host under a scheme without a tuple origin.
      {"file://acme.vaelt.test/share", "null"},
      {"custom://acme.vaelt.test/x", "null"},
  };
  for (const auto& c : cases) {
    StderrCapture stderrCapture;
    Fixture fixture;  // first start: no folder, no file
    fixture.navigate(c.navigation);
    EXPECT_EQ(fileContent(fixture.file()), c.stored) << c.navigation;
    EXPECT_EQ(fixture.store.rememberedTenant.get(), c.stored) << c.navigation;
    // Nothing but the file is left behind in the folder.
    EXPECT_EQ(folderEntries(fixture.folder), std::vector<std::string>{"last-tenant"});
    EXPECT_TRUE(stderrCapture.lines().empty()) << c.navigation;
  }
}

TEST(RecordTenant, FollowsAUserThroughTenantsAndBack) {
  struct Step {
    std::string_view navigation;
    std::optional<std::string_view> file;  // after the step; nothing = no file
    bool rewritten;
  };
  const Step steps[] = {
      {"https://vaelt.test/dashboard", std::nullopt, false},
      {"https://acme.vaelt.test/", "https://acme.vaelt.test", true},
      {"https://acme.vaelt.test/projects/7?tab=a#b", "https://acme.vaelt.test", false},
      // Foreign hosts and host-less addresses leave it alone.
      {"https://login.example/authorize", "https://acme.vaelt.test", false},
      {"https://evilvaelt.test/", "https://acme.vaelt.test", false},
      {"https://acme.vaelt.test.example/", "https://acme.vaelt.test", false},
      {"http://192.0.2.1/", "https://acme.vaelt.test", false},
      {"http://[2001:db8::1]/", "https://acme.vaelt.test", false},
      {"about:blank", "https://acme.vaelt.test", false},
      {"mailto:someone@vaelt.test", "https://acme.vaelt.test", false},
      {"data:text/plain,vaelt.test", "https://acme.vaelt.test", false},
      {"file:///home/user/vaelt.test", "https://acme.vaelt.test", false},
      {"https://beta.vaelt.test/", "https://beta.vaelt.test", true},
      {"https://beta.vaelt.test:8443/", "https://beta.vaelt.test:8443", true},
      {"https://vaelt.test:8443/settings", std::nullopt, true},
      {"https://vaelt.test/", std::nullopt, false},
      {"https://acme.vaelt.test/", "https://acme.vaelt.test", true},
  };
  StderrCapture stderrCapture;
  Fixture fixture;
  for (const auto& step : steps) {
    const ino_t before = inodeOf(fixture.file());
    fixture.navigate(step.navigation);
    EXPECT_EQ(fileContent(fixture.file()), step.file) << step.navigation;
    EXPECT_EQ(fixture.store.rememberedTenant.get(), step.file) << step.navigation;
    // A rewrite replaces the file, so an unchanged inode means untouched.
    if (step.file && !step.rewritten) {
      EXPECT_EQ(inodeOf(fixture.file()), before) << step.navigation;
    }
  }
  EXPECT_TRUE(stderrCapture.lines().empty());
}

TEST(RecordTenant, ReconcilesWhatTheFileHeldAtStart) {
  struct Case {
    const char* name;
    std::string_view initialFile;
    std::string_view navigation;
    std::optional<std::string_view> fileAfter;
    bool rewritten;
  };
  const Case cases[] = {
      {"line feed trimmed, same tenant", "https://acme.vaelt.test\n", "https://acme.vaelt.test/x",
       "https://acme.vaelt.test\n", false},
      {"path replaced by the bare origin", "https://acme.vaelt.test/projects/7",
       "https://acme.vaelt.test/projects/7", "https://acme.vaelt.test", true},
      {"capitals rewritten in lower case", "HTTPS://ACME.VAELT.TEST", "https://acme.vaelt.test/",
       "https://acme.vaelt.test", true},
      {"null forgotten on the base host", "null", "https://vaelt.test/", std::nullopt, true},
      {"null replaced in a tenant", "null", "https://acme.vaelt.test/", "https://acme.vaelt.test",
       true},
      {"base host's own origin forgotten", "https://vaelt.test", "https://vaelt.test/dashboard",
       std::nullopt, true},
      {"foreign origin forgotten", "https://login.example", "https://vaelt.test/", std::nullopt,
       true},
      // Nothing remembered equals the forgotten state: the file stays.
      {"not UTF-8 stays on the base host", "\xFF\xFE", "https://vaelt.test/", "\xFF\xFE", false},
      {"blank stays on the base host", "\n\n", "https://vaelt.test/", "\n\n", false},
      {"not UTF-8 overwritten in a tenant", "\xFF\xFE", "https://acme.vaelt.test/",
       "https://acme.vaelt.test", true},
  };
  for (const auto& c : cases) {
    StderrCapture stderrCapture;
    Fixture fixture(c.initialFile);
    const ino_t before = inodeOf(fixture.file());
    fixture.navigate(c.navigation);
    EXPECT_EQ(fileContent(fixture.file()), c.fileAfter) << c.name;
    if (c.fileAfter && !c.rewritten) {
      EXPECT_EQ(inodeOf(fixture.file()), before) << c.name;
    }
    EXPECT_TRUE(stderrCapture.lines().empty()) << c.name;
  }
}

TEST(RecordTenant, ForgettingATenantWhoseFileIsAlreadyGoneIsNoFailure) {
  Fixture fixture("https://acme.vaelt.test");
  fs::remove(fixture.file());  // removed by hand while the program runs
  StderrCapture stderrCapture;
  fixture.navigate("https://vaelt.test/dashboard");
  EXPECT_EQ(fixture.store.rememberedTenant.get(), std::nullopt);
  EXPECT_EQ(fileContent(fixture.file()), std::nullopt);
  EXPECT_TRUE(stderrCapture.lines().empty());
}

TEST(RecordTenant, AFailedWriteGivesOneLinePerChangeAndIsStillRemembered) {
  struct Case {
    const char* name;
    std::function<void(const Fixture&)> block;
    std::string_view writeError;
    std::string_view removeError;
  };
  const Case cases[] = {
      {"folder cannot be created",
       [](const Fixture& f) { writeFile(f.folder.parent_path(), "a file, not a folder"); },
       "Not a directory (os error 20)", "Not a directory (os error 20)"},
      {"a folder stands where the file goes",
       [](const Fixture& f) { fs::create_directories(f.file() / "inside"); },
       "Is a directory (os error 21)", "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    Fixture fixture;
    c.block(fixture);
    const std::string path = fixture.file().string();
    StderrCapture stderrCapture;
    for (const char* navigation :
         {"https://acme.vaelt.test/", "https://acme.vaelt.test/a", "https://acme.vaelt.test/b",
          "https://beta.vaelt.test/", "https://vaelt.test/", "https://vaelt.test/x"}) {
      fixture.navigate(navigation);
    }
    EXPECT_EQ(fixture.store.rememberedTenant.get(), std::nullopt) << c.name;
    const std::string prefix = std::string(kRecordFailure) + path + "): ";
    EXPECT_EQ(stderrCapture.lines(), (std::vector<std::string>{
                                         prefix + std::string(c.writeError),
                                         prefix + std::string(c.writeError),
                                         prefix + std::string(c.removeError),
                                     }))
        << c.name;
    // No temporary file is left behind.
    if (fs::is_directory(fixture.folder)) {
      EXPECT_EQ(folderEntries(fixture.folder), std::vector<std::string>{"last-tenant"}) << c.name;
    }
  }
}

// The file is replaced whole, yet as a plain write into it would: a file the
// user made read-only is not replaced (one failure line, as for any failed
// write), and a symbolic link is written through, not replaced by a file.
TEST(RecordTenant, ReplacesTheFileAsAWriteIntoItWould) {
  struct Case {
    const char* name;
    std::function<void(const Fixture&)> make;
    // Where the tenant's file really is, and what it holds afterwards.
    std::function<fs::path(const Fixture&)> real;
    std::string_view content;
    std::optional<std::string_view> failure;
  };
  const auto file = [](const Fixture& f) { return f.file(); };
  const auto elsewhere = [](const Fixture& f) { return f.temp.path() / "elsewhere" / "tenant"; };
  const Case cases[] = {
      {"a read-only file", [](const Fixture& f) { fs::permissions(f.file(), fs::perms(0444)); },
       file, "https://acme.vaelt.test", "Permission denied (os error 13)"},
      {"a link to a file in another folder",
       [&](const Fixture& f) {
         fs::create_directories(elsewhere(f).parent_path());
         fs::rename(f.file(), elsewhere(f));
         fs::create_symlink("../../elsewhere/tenant", f.file());
       },
       elsewhere, "https://beta.vaelt.test", std::nullopt},
      {"a link to nothing yet",
       [&](const Fixture& f) {
         fs::create_directories(elsewhere(f).parent_path());
         fs::remove(f.file());
         fs::create_symlink("../../elsewhere/tenant", f.file());
       },
       elsewhere, "https://beta.vaelt.test", std::nullopt},
      {"a link to a read-only file",
       [&](const Fixture& f) {
         fs::create_directories(elsewhere(f).parent_path());
         fs::rename(f.file(), elsewhere(f));
         fs::permissions(elsewhere(f), fs::perms(0444));
         fs::create_symlink(elsewhere(f), f.file());
       },
       elsewhere, "https://acme.vaelt.test", "Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fixture("https://acme.vaelt.test");
    c.make(fixture);
    const bool linked = fs::is_symlink(fixture.file());
    StderrCapture stderrCapture;
    fixture.navigate("https://beta.vaelt.test/");
    fixture.navigate("https://beta.vaelt.test/again");
    EXPECT_EQ(fileContent(c.real(fixture)), c.content);
    EXPECT_EQ(fs::is_symlink(fixture.file()), linked);
    EXPECT_EQ(fixture.store.rememberedTenant.get(), "https://beta.vaelt.test");
    std::vector<std::string> lines;
    if (c.failure) {
      lines.push_back(std::string(kRecordFailure) + fixture.file().string() +
                      "): " + std::string(*c.failure));
    }
    EXPECT_EQ(stderrCapture.lines(), lines);
    // No temporary file is left beside the file or its target.
    EXPECT_EQ(folderEntries(fixture.folder), std::vector<std::string>{"last-tenant"});
    EXPECT_EQ(folderEntries(c.real(fixture).parent_path()),
              std::vector<std::string>{c.real(fixture).filename().string()});
  }
}

// A link is followed only to a regular file or to a name where nothing is
// yet: whatever else it leads to stays as it is, and each change of tenant
// is one failure line. Each case runs in a child of its own, with a time
// limit (a write into a FIFO nobody reads would never end), in a mount
// namespace of its own where the nodes lie on a private disk, so a device
// node can be made there.
TEST(RecordTenant, ALinkToAnythingButAFileChangesNothing) {
  struct Case {
    const char* name;
    std::function<int(const fs::path&)> make;  // 0 or the error number
    std::string_view error;
  };
  const Case cases[] = {
      {"a FIFO", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0 ? 0 : errno; },
       "the link leads to a FIFO, not to a regular file"},
      {"a character device",
       [](const fs::path& p) {
         return ::mknod(p.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0 ? 0 : errno;
       },
       "the link leads to a character device, not to a regular file"},
      {"a socket", testing_support::makeSocketNode,
       "the link leads to a socket, not to a regular file"},
      {"a folder", [](const fs::path& p) { return ::mkdir(p.c_str(), 0700) == 0 ? 0 : errno; },
       "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    const fs::path disk = temp.path() / "disk";
    fs::create_directory(disk);
    const auto outcome = testing_support::runWithTimeLimit(
        [&]() -> std::string {
          if (auto refused = testing_support::mountSmallDisk(disk)) return *refused;
          const fs::path node = disk / "node";
          if (const int error = c.make(node); error != 0) {
            return std::string("cannot make the node: ") + std::strerror(error);
          }
          struct stat before {};
          ::lstat(node.c_str(), &before);
          Fixture fixture;
          fs::create_directories(fixture.folder);
          fs::create_symlink(node, fixture.file());
          StderrCapture stderrCapture;
          for (const char* navigation : {"https://acme.vaelt.test/", "https://acme.vaelt.test/a",
                                         "https://beta.vaelt.test/"}) {
            fixture.navigate(navigation);
          }
          std::string result = fixture.store.rememberedTenant.get().value_or("(nothing)");
          // Each line with its known beginning cut off.
          const std::string begins = std::string(kRecordFailure) + fixture.file().string() + "): ";
          for (const auto& line : stderrCapture.lines()) {
            result +=
                "\n" + (line.starts_with(begins) ? "line: " + line.substr(begins.size()) : line);
          }
          struct stat after {};
          ::lstat(node.c_str(), &after);
          if (after.st_ino != before.st_ino || after.st_mode != before.st_mode ||
              after.st_rdev != before.st_rdev) {
            result += "\nthe node changed";
          }
          for (const auto& name : folderEntries(disk)) result += "\ndisk: " + name;
          for (const auto& name : folderEntries(fixture.folder)) result += "\nfolder: " + name;
          return result;
        },
        20s);
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    const std::string line = "\nline: " + std::string(c.error);
    EXPECT_EQ(*outcome,
              "https://beta.vaelt.test" + line + line + "\ndisk: node\nfolder: last-tenant");
  }
}

// Ignores the signal a write past the file-size limit raises, and lowers the
// limit, while it lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, oldHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t oldHandler_{};
};

TEST(RecordTenant, AWriteThatRunsOutOfSpaceLeavesTheOldTenantWhole) {
  Fixture fixture("https://acme.vaelt.test");
  StderrCapture stderrCapture;
  {
    FileSizeLimit limit(8);  // room for a part of the new origin only
    fixture.navigate("https://beta.vaelt.test/");
  }
  EXPECT_EQ(fileContent(fixture.file()), "https://acme.vaelt.test");
  EXPECT_EQ(folderEntries(fixture.folder), std::vector<std::string>{"last-tenant"});
  EXPECT_EQ(fixture.store.rememberedTenant.get(), "https://beta.vaelt.test");
  EXPECT_EQ(stderrCapture.lines(),
            std::vector<std::string>{std::string(kRecordFailure) + fixture.file().string() +
                                     "): File too large (os error 27)"});
}

TEST(RecordTenant, FileAndMemoryChangeTogether) {
  // The rules run on the main thread, but the store guards itself: two
  // navigations into different tenants at once must still leave the file
  // holding what is remembered.
  Fixture fixture;
  const url::Url acme = parseUrl("https://acme.vaelt.test/");
  const url::Url beta = parseUrl("https://beta.vaelt.test/");
  const url::Url base = parseUrl("https://vaelt.test/");
  for (int round = 0; round < 40; ++round) {
    recordTenant(fixture.store, kBase, base);
    std::latch start(2);
    auto enter = [&](const url::Url& tenant) {
      start.arrive_and_wait();
      recordTenant(fixture.store, kBase, tenant);
    };
    std::thread first(enter, std::cref(acme));
    std::thread second(enter, std::cref(beta));
    first.join();
    second.join();
    settle();
    const auto remembered = fixture.store.rememberedTenant.get();
    ASSERT_TRUE(remembered == "https://acme.vaelt.test" || remembered == "https://beta.vaelt.test");
    ASSERT_EQ(fileContent(fixture.file()), remembered) << "round " << round;
  }
}

// The disk never holds up a navigation: while the first record's sync is
// held, more navigations are remembered at once, and once it goes on the
// file ends with the last of them, in one more write at most.
TEST(RecordTenant, NavigationsGoOnWhileTheDiskWaitsAndTheLastRecordWins) {
  Fixture fixture("https://old.vaelt.test");
  int held[2];
  int navigated[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(navigated), 0);
  int syncs = 0;
  const auto outcome = testing_support::runHoldingCalls(
      {SYS_fsync, SYS_fdatasync},
      [&](int, int count) {
        ++syncs;
        if (count > 0) return;
        // Held in the first sync until the child's navigations are done. A
        // child whose navigations wait for the sync never says so: it is let
        // go after a while, and then fails on what it finds.
        char byte = '!';
        ASSERT_EQ(::write(held[1], &byte, 1), 1);
        pollfd done{.fd = navigated[0], .events = POLLIN, .revents = 0};
        if (::poll(&done, 1, 10'000) == 1) {
          ASSERT_EQ(::read(navigated[0], &byte, 1), 1);
        }
      },
      [&]() -> std::string {
        StderrCapture stderrCapture;
        recordTenant(fixture.store, kBase, parseUrl("https://acme.vaelt.test/"));
        char byte = 0;
        if (::read(held[0], &byte, 1) != 1) return "never held";
        for (const char* next : {"https://beta.vaelt.test/", "https://vaelt.test/",
                                 "https://gamma.vaelt.test/", "https://delta.vaelt.test/x"}) {
          recordTenant(fixture.store, kBase, parseUrl(next));
        }
        std::string text = "while held: " + fixture.store.rememberedTenant.get().value_or("-") +
                           ", file " + fileContent(fixture.file()).value_or("-");
        if (::write(navigated[1], &byte, 1) != 1) return "cannot answer";
        if (!runtime::waitForDurableWork(20s)) return text + "\na write never ended";
        text += "\nafter: file " + fileContent(fixture.file()).value_or("-");
        for (const auto& line : stderrCapture.lines()) text += "\nstandard error: " + line;
        for (const auto& name : folderEntries(fixture.folder)) text += "\nfolder: " + name;
        return text;
      });
  for (const int fd : {held[0], held[1], navigated[0], navigated[1]}) ::close(fd);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(*outcome,
            "while held: https://delta.vaelt.test, file https://old.vaelt.test\n"
            "after: file https://delta.vaelt.test\nfolder: last-tenant");
  // The first record, then the newest of those that came while it was held.
  EXPECT_EQ(syncs, 2);
}

}  // namespace
}  // namespace vaelt::shell
