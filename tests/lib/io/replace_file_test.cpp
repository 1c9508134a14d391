#include "lib/io/replace_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/files.hpp"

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

}  // namespace
}  // namespace vaelt::io
