/*
 * Checks userConfigHome, userDataHome and userCacheHome against a fixed environment given as an
 * EnvironmentReader. An absolute XDG variable is used as it is; otherwise the folder falls under
 * an absolute HOME. With neither, each call fails with the text "unknown path".
 */
#include "desktop/user_folders.hpp"

#include <gtest/gtest.h>

#include <map>

namespace vaelt::desktop {
namespace {

using Env = std::map<std::string, std::string, std::less<>>;

// Moves the map into the lambda so the reader owns its copy and stays valid after the Case it came
// from; a name not in the map reads as unset, std::nullopt.
EnvironmentReader readerOf(Env env) {
  return [env = std::move(env)](std::string_view name) -> std::optional<std::string> {
    const auto found = env.find(name);
    if (found == env.end()) return std::nullopt;
    return found->second;
  };
}

struct Case {
  const char* name;
  Env env;
  // Expected config, data and cache homes; "unknown path" when unresolved.
  const char* config;
  const char* data;
  const char* cache;
};

// Turns either outcome into one string, so a resolved folder and a failure compare against the
// same expected column.
std::string textOf(const std::expected<std::filesystem::path, std::string>& folder) {
  return folder ? folder->string() : folder.error();
}

TEST(UserFolders, FollowTheBaseDirectoryRules) {
  // In "variable without home", XDG_CONFIG_HOME=/c resolves the config folder alone while data and
  // cache stay unknown, so each folder is resolved on its own; "relative home" shows a HOME of
  // "home" is ignored like an unset one.
  const Case cases[] = {
      {"home only",
       {{"HOME", "/home/u"}},
       "/home/u/.config",
       "/home/u/.local/share",
       "/home/u/.cache"},
      {"variables win",
       {{"HOME", "/home/u"},
        {"XDG_CONFIG_HOME", "/c"},
        {"XDG_DATA_HOME", "/d"},
        {"XDG_CACHE_HOME", "/k"}},
       "/c",
       "/d",
       "/k"},
      // Empty or relative values are to be ignored.
      {"empty and relative ignored",
       {{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", "rel/data"}},
       "/home/u/.config",
       "/home/u/.local/share",
       "/home/u/.cache"},
      {"variable without home", {{"XDG_CONFIG_HOME", "/c"}}, "/c", "unknown path", "unknown path"},
      {"nothing", {}, "unknown path", "unknown path", "unknown path"},
      {"relative home", {{"HOME", "home"}}, "unknown path", "unknown path", "unknown path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EnvironmentReader env = readerOf(c.env);
    EXPECT_EQ(textOf(userConfigHome(env)), c.config);
    EXPECT_EQ(textOf(userDataHome(env)), c.data);
    EXPECT_EQ(textOf(userCacheHome(env)), c.cache);
  }
}

}  // namespace
}  // namespace vaelt::desktop
