/*
 * These tests build the application context from the compiled asset table together with context
 * literals. product() builds it from the product's own literals, while build() takes literals that
 * a test has changed, starting from productLiterals(). The tests compare a dump of the context
 * with a golden file and check that two builds are equal. They also check that absent values stay
 * apart from empty ones, that the asset table is kept, and that the window and updater settings
 * come out as expected. Further tests check the error message each malformed literal produces and
 * how altered literals shape the windows and plugins.
 */
#include "config/app_context.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "build_settings.hpp"
#include "config/context_dump.hpp"
#include "config/updater_settings.hpp"
#include "support/files.hpp"

namespace vaelt::config {
namespace {

using UrlKind = ContextLiterals::Window::UrlKind;

AppContext build(const ContextLiterals& literals) {
  auto context = tryBuildAppContext(compiledAssetTable(), literals);
  EXPECT_TRUE(context.has_value()) << context.error().message;
  // ASSERT macros can only be used in functions that return void, so the EXPECT records the error
  // message and abort stops the run before an empty result would be dereferenced.
  if (!context) std::abort();
  return std::move(*context);
}

AppContext product() {
  auto context = buildAppContext(compiledAssetTable());
  EXPECT_TRUE(context.has_value()) << context.error().message;
  if (!context) std::abort();
  return std::move(*context);
}

using testing_support::readFile;

TEST(AppContextDump, MatchesTheGoldenFile) {
  const std::filesystem::path golden =
      std::filesystem::path(VAELT_SOURCE_DIR) / "tests/config/app_context.golden.json";
  const std::string actual = dumpText(product(), true);
  // On a mismatch, this build's dump is written next to the build outputs so it can be diffed
  // against the golden file or copied over it.
  if (actual != readFile(golden)) {
    const auto written = std::filesystem::path(VAELT_BINARY_DIR) / "app_context.actual.json";
    std::ofstream(written, std::ios::binary) << actual;
    FAIL() << "the context differs from " << golden << "; this build's dump is in " << written
           << " (vaelt-context-dump --placeholders rewrites the golden file)";
  }
}

// The fields are compared one by one so that a failure names the field that differs. The assets
// are held through a pointer, so they are compared by their JSON form instead.
TEST(AppContext, TwoBuildsFromTheSameInputAreEqual) {
  const AppContext first = product();
  const AppContext second = product();
  EXPECT_EQ(first.config, second.config);
  EXPECT_EQ(first.packageMetadata, second.packageMetadata);
  EXPECT_EQ(first.appIcon, second.appIcon);
  EXPECT_EQ(first.defaultWindowIcon, second.defaultWindowIcon);
  EXPECT_EQ(first.permissionTable, second.permissionTable);
  EXPECT_EQ(toJson(*first.assets), toJson(*second.assets));
  EXPECT_EQ(first.pluginGlobalScripts, second.pluginGlobalScripts);
  EXPECT_EQ(dumpAppContext(first), dumpAppContext(second));
}

TEST(AppContext, KeepsAbsentApartFromEmpty) {
  const AppContext context = product();
  EXPECT_FALSE(context.appIcon.has_value());
  EXPECT_FALSE(context.pluginGlobalScripts.has_value());
  ASSERT_TRUE(context.defaultWindowIcon.has_value());
  EXPECT_EQ(context.defaultWindowIcon->pixels.size(), 4096u);

  const PackageMetadata& metadata = context.packageMetadata;
  EXPECT_NE(metadata.authors.data(), nullptr);  // present, and empty
  EXPECT_TRUE(metadata.authors.empty());
  // size() counts bytes, and the description ends in multi-byte text, so 78 is a byte count and
  // not a character count.
  EXPECT_EQ(metadata.description.size(), 78u);
  EXPECT_TRUE(metadata.description.ends_with("シェル"));
  EXPECT_EQ(metadata.name, "Vaelt");
  EXPECT_EQ(metadata.packageName, "vaelt-desktop");
  EXPECT_EQ(metadata.version.text(), "0.2.3");
  // Both the version's text and a parsed Version are compared, so its equality operator is checked
  // as well as its spelling.
  EXPECT_EQ(metadata.version, semver::Version::parse("0.2.3").value());

  const WindowEntry& window = context.config.windows.at(0);
  EXPECT_FALSE(window.userAgent.has_value());
  EXPECT_FALSE(window.devtools.has_value());
  EXPECT_FALSE(window.theme.has_value());
  EXPECT_FALSE(context.config.contentSecurityPolicy.has_value());
  EXPECT_FALSE(context.config.responseHeaders.has_value());
}

TEST(AppContext, HoldsTheAssetTableItWasGiven) {
  const AppContext context = product();
  // The assets are held through a base pointer; a null result here means something other than an
  // AssetTable was stored.
  const auto* table = dynamic_cast<const AssetTable*>(context.assets.get());
  ASSERT_NE(table, nullptr);
  const AssetTable given = compiledAssetTable();
  EXPECT_EQ(table->files().hashKey, given.files().hashKey);
  // Equal data pointers show that the context's entries are the same storage as those of a freshly
  // obtained table.
  EXPECT_EQ(table->files().entries.data(), given.files().entries.data());
  EXPECT_EQ(table->files().entries.size(), given.files().entries.size());
  EXPECT_TRUE(table->globalScriptHashes().empty());
  EXPECT_TRUE(table->pageScriptHashes().entries.empty());
  EXPECT_TRUE(context.assets->get("/index.html").has_value());
}

TEST(AppContext, TheProgramsWindowOpensTheEntryUrl) {
  const AppConfig config = product().config;
  ASSERT_EQ(config.windows.size(), 1u);
  const WindowEntry& window = config.windows[0];
  // get_if returns null when the URL is of another kind, and debugForm then shows which kind it
  // is.
  const auto* external = std::get_if<WindowUrl::External>(&window.url.kind);
  ASSERT_NE(external, nullptr) << window.url.debugForm();
  EXPECT_EQ(external->url.href(), url::Url::parse(build::kEntryUrl)->href());
  EXPECT_EQ(external->url.scheme(), "https");
  EXPECT_EQ(external->url.pathname(), "/dashboard");
  EXPECT_TRUE(external->url.hasHost());
  EXPECT_FALSE(external->url.port().has_value());
  EXPECT_FALSE(external->url.query().has_value());
  EXPECT_FALSE(external->url.fragment().has_value());

  // Every other field holds the value of a key left out, except create.
  WindowEntry unconfigured = window;
  // Overwriting create and url with the values that WindowEntry{} has to hold for the comparison
  // to pass leaves only the remaining fields being compared against their defaults.
  unconfigured.create = true;
  unconfigured.url = WindowUrl{WindowUrl::App{"index.html"}};
  EXPECT_EQ(unconfigured, WindowEntry{});
  EXPECT_FALSE(window.create);
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.title, "Velor App");
  EXPECT_EQ(window.width, 800);
  EXPECT_EQ(window.height, 600);
}

TEST(AppContext, TheProgramsUpdaterSettingsRead) {
  const AppConfig config = product().config;
  ASSERT_EQ(config.plugins.size(), 1u);
  // The size check comes first so that at() finds exactly the one "updater" entry.
  const auto settings = readUpdaterSettings(config.plugins.at("updater"));
  ASSERT_TRUE(settings.has_value()) << settings.error();
  ASSERT_EQ(settings->endpoints.size(), 1u);
  EXPECT_EQ(settings->endpoints[0].href(), url::Url::parse(build::kUpdateEndpoint)->href());
  EXPECT_EQ(settings->pubkey, build::kUpdatePubkey);
  EXPECT_EQ(settings->pubkey.size(), 152u);
  EXPECT_EQ(settings->windows.installMode, InstallMode::Passive);
  EXPECT_TRUE(settings->windows.installerArgs.empty());
  // The five flags share a single expectation, so a failure does not say which of them was set.
  EXPECT_FALSE(settings->dangerousInsecureTransportProtocol ||
               settings->dangerousAcceptInvalidCerts || settings->dangerousAcceptInvalidHostnames ||
               settings->requireSignedVersion || settings->allowDowngrades);
}

TEST(AppContext, AMalformedLiteralStopsTheBuild) {
  struct Case {
    const char* name;
    void (*spoil)(ContextLiterals&);
    const char* message;
  };
  // Each message is matched as a prefix only. The window-pattern case ends at ": ", so any text
  // that follows from the pattern parser is accepted.
  const Case cases[] = {
      {"entry URL without a scheme",
       [](ContextLiterals& l) { l.windows[0].url = "vaelt.jp/dashboard"; },
       "the URL \"vaelt.jp/dashboard\" of the window \"main\" does not parse: relative URL without "
       "a "
       "base"},
      {"entry URL with a bad port",
       [](ContextLiterals& l) { l.windows[0].url = "https://vaelt.jp:99999/"; },
       "the URL \"https://vaelt.jp:99999/\" of the window \"main\" does not parse: invalid port "
       "number"},
      {"custom-protocol URL",
       [](ContextLiterals& l) {
         // An empty custom-protocol URL fails in the same way as a relative one, because it has no
         // base to resolve against.
         l.windows[0].urlKind = UrlKind::CustomProtocol;
         l.windows[0].url = "";
       },
       "the URL \"\" of the window \"main\" does not parse: relative URL without a base"},
      {"version", [](ContextLiterals& l) { l.version = "0.2"; },
       "the version \"0.2\" is not a semantic version: unexpected end of input while parsing minor "
       "version number"},
      {"version with a v", [](ContextLiterals& l) { l.version = "v0.2.3"; },
       "the version \"v0.2.3\" is not a semantic version: unexpected character 'v' while parsing "
       "major version number"},
      {"window pattern", [](ContextLiterals& l) { l.grantWindowPattern = "[main"; },
       "the permission table cannot be built: "},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh copy of the product's literals, so one case's change never
    // carries into the next.
    ContextLiterals literals = productLiterals();
    c.spoil(literals);
    const auto context = tryBuildAppContext(compiledAssetTable(), literals);
    ASSERT_FALSE(context.has_value()) << c.name;
    EXPECT_TRUE(context.error().message.starts_with(c.message))
        << c.name << ": " << context.error().message;
    // The error's source location has to lie in app_context.cpp, which shows that the build step
    // reported it.
    EXPECT_TRUE(std::string_view(context.error().where.file_name()).ends_with("app_context.cpp"));
  }
}

TEST(AppContext, TestLiteralsShapeTheWindowList) {
  struct Case {
    const char* name;
    std::vector<ContextLiterals::Window> windows;
    std::vector<std::string> debugForms;
  };
  // The expected debug forms are built by parsing with url::Url, so they follow the same
  // formatting as the code under test.
  const std::vector<Case> cases = {
      {"no window", {}, {}},
      {"an App address", {{.urlKind = UrlKind::App, .url = "index.html"}}, {"App(\"index.html\")"}},
      {"a host-less External address",
       {{.urlKind = UrlKind::External, .url = "mailto:x@example.com"}},
       {"External(" + url::Url::parse("mailto:x@example.com")->debugForm() + ")"}},
      {"two entries",
       {{.label = "main", .create = true, .url = "http://127.0.0.1:8080/dashboard"},
        {.label = "other", .urlKind = UrlKind::CustomProtocol, .url = "vaelt://x/y"}},
       {"External(" + url::Url::parse("http://127.0.0.1:8080/dashboard")->debugForm() + ")",
        "CustomProtocol(" + url::Url::parse("vaelt://x/y")->debugForm() + ")"}},
  };
  for (const auto& c : cases) {
    ContextLiterals literals = productLiterals();
    literals.windows = c.windows;
    const AppConfig config = build(literals).config;
    // This is an ASSERT so that a wrong count ends the test before the loop indexes past the
    // expected entries.
    ASSERT_EQ(config.windows.size(), c.windows.size()) << c.name;
    for (std::size_t i = 0; i < c.windows.size(); ++i) {
      EXPECT_EQ(config.windows[i].label, c.windows[i].label) << c.name;
      EXPECT_EQ(config.windows[i].create, c.windows[i].create) << c.name;
      EXPECT_EQ(config.windows[i].url.debugForm(), c.debugForms[i]) << c.name;
    }
  }
}

TEST(AppContext, TestLiteralsShapeIdentityAndPlugins) {
  ContextLiterals literals = productLiterals();
  // Resetting the optionals makes them absent: the product name disappears and, with no updater
  // settings, no plugin entry is made.
  literals.productName.reset();
  literals.updaterSettings.reset();
  const AppContext context = build(literals);
  EXPECT_FALSE(context.config.productName.has_value());
  EXPECT_TRUE(context.config.plugins.empty());
  // The package keeps its own name.
  EXPECT_EQ(context.packageMetadata.name, "Vaelt");

  // An empty name is kept as present and empty. Updater settings with a numeric pubkey still
  // create the plugin entry, because the build does not validate plugin settings; only
  // readUpdaterSettings rejects them.
  literals.productName = "";
  literals.updaterSettings = json::Value{{"pubkey", 1}};
  const AppContext other = build(literals);
  EXPECT_EQ(other.config.productName, std::optional<std::string>(""));
  ASSERT_TRUE(other.config.plugins.contains("updater"));
  EXPECT_FALSE(readUpdaterSettings(other.config.plugins.at("updater")).has_value());
}

}  // namespace
}  // namespace vaelt::config
