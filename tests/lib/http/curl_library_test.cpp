// The loader of libcurl on a system whose libcurl cannot serve: each case
// runs in a child process, which loads the library once, with the folder of
// the libcurl the build found hidden behind another one.
#include "lib/http/curl_library.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "lib/http/client.hpp"
#include "support/files.hpp"
#include "support/time_limit.hpp"

namespace vaelt::http {
namespace {

// Loads libcurl with `folder` mounted over the found library's folder, then
// asks for the update manifest: what the loader said, then how the request
// failed and whether the failure keeps the loader's words as its cause.
std::string loadWithFolderInPlace(const std::filesystem::path& folder) {
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount(folder.c_str(), VAELT_CURL_FOLDER, nullptr, MS_BIND, nullptr) != 0) {
    return std::string("cannot hide " VAELT_CURL_FOLDER ": ") + std::strerror(errno);
  }
  const auto loaded = loadCurl();
  std::string seen = loaded ? "loaded" : loaded.error();
  Request request;
  request.url = "https://download.vaelt.localhost:47443/desktop/latest.json";
  request.userAgent = "vaelt-test/1.0";
  Handlers handlers;
  handlers.onDone = [&](std::expected<ResponseHead, Error> result) {
    if (!result) {
      const std::string& cause = result.error().loadFailure;
      seen += "|" + result.error().text() + "|" +
              (!loaded && cause == loaded.error() ? "the loader's cause" : "cause: " + cause);
    } else {
      seen += "|answered";
    }
  };
  get(std::move(request), std::move(handlers));
  return seen;
}

TEST(CurlLibrary, AnUnusableLibraryFailsTheRequestAndTheLoaderSaysWhy) {
  struct Case {
    const char* name;
    bool oldLibrary;  // the folder holds a libcurl without curl_easy_nextheader
    // What the loader says, after the path of the file where there is one
    // (the folder as the loader's cache names it).
    const char* said;
  };
  const Case cases[] = {
      {"no library", false,
       VAELT_CURL_SONAME ": cannot open shared object file: No such file or directory"},
      {"a function missing", true,
       "/" VAELT_CURL_SONAME ": undefined symbol: curl_easy_nextheader"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir folder;
    if (c.oldLibrary) {
      std::filesystem::copy_file(VAELT_OLD_CURL, folder.path() / VAELT_CURL_SONAME);
    }
    const auto outcome = testing_support::runWithTimeLimit(
        [&] { return loadWithFolderInPlace(folder.path()); }, std::chrono::seconds(20));
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_TRUE(outcome->ends_with(std::string(c.said) +
                                   "|builder error for url "
                                   "(https://download.vaelt.localhost:47443/desktop/latest.json)"
                                   "|the loader's cause"))
        << *outcome;
  }
}

}  // namespace
}  // namespace vaelt::http
