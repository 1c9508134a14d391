/*
 * Feeds JSON text for the updater settings to readUpdaterSettings and checks which inputs are
 * accepted, the exact reason each refusal gives after a fixed prefix, and that every setting can
 * be read under its camelCase or kebab-case name. It also checks the defaults of settings left out
 * and the value that updaterSettingsValue builds. The read helper parses the text first, so
 * malformed test JSON shows up as a failed expectation rather than as a refusal from the reader
 * under test.
 */
#include "config/updater_settings.hpp"

#include <gtest/gtest.h>

namespace vaelt::config {
namespace {

// Every refusal message starts with this text, followed by the reason.
constexpr std::string_view kPrefix =
    "Error deserializing 'plugins.updater' within your Velor configuration: ";

// Each case is the text of the "updater" value and either the reason its
// reading fails with (after the fixed prefix) or nullptr.
struct Case {
  const char* json;
  const char* reason;
};

std::expected<UpdaterSettings, std::string> read(const char* text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  // When parsing fails, a default json::Value is passed on, so the case still reaches the reader
  // instead of stopping here.
  return readUpdaterSettings(value.value_or(json::Value()));
}

// An http endpoint is accepted only when the insecure-transport switch is true, under either of
// its names. An empty endpoint list and unknown keys are also accepted.
TEST(ReadUpdaterSettings, AcceptsWhatTheFacilityAccepts) {
  const Case cases[] = {
      {R"({"pubkey":"k"})", nullptr},
      {R"({"pubkey":"k","endpoints":[]})", nullptr},
      {R"({"pubkey":"k","endpoints":["https://u.example/a.json","https://v.example/b"]})", nullptr},
      {R"({"pubkey":"k","endpoints":["http://u.example/"],"dangerousInsecureTransportProtocol":true})",
       nullptr},
      {R"({"pubkey":"k","endpoints":["http://u.example/"],"dangerous-insecure-transport-protocol":true})",
       nullptr},
      // Keys it does not know are ignored at both levels, whatever their value.
      {R"({"pubkey":"k","notes":1,"windows":{"installMode":"quiet","extra":[null]},"Pubkey":false})",
       nullptr},
  };
  for (const auto& c : cases) {
    const auto settings = read(c.json);
    // gtest evaluates the streamed message only when the expectation fails, so error() is read
    // only from a refused value.
    EXPECT_TRUE(settings.has_value()) << c.json << ": " << settings.error();
  }
}

TEST(ReadUpdaterSettings, RefusesWithTheReasonAfterTheFixedPrefix) {
  // A single non-https endpoint among good ones refuses the whole value. The installMode variant
  // is case-sensitive, and a duplicate is reported under the camelCase name. In the last case
  // pubkey is also missing, but the endpoints type fault is what gets reported, so missing fields
  // are reported only after the present values pass.
  const Case cases[] = {
      {R"({})", "missing field `pubkey`"},
      {R"({"endpoints":["https://u.example/"]})", "missing field `pubkey`"},
      {R"({"pubkey":"k","endpoints":["http://u.example/"]})",
       "The configured updater endpoint must use a secure protocol like `https`."},
      {R"({"pubkey":"k","endpoints":["https://u.example/","ftp://u.example/"]})",
       "The configured updater endpoint must use a secure protocol like `https`."},
      {R"({"pubkey":"k","endpoints":["http://u.example/"],"dangerousInsecureTransportProtocol":false})",
       "The configured updater endpoint must use a secure protocol like `https`."},
      {R"({"pubkey":"k","endpoints":["/desktop/latest.json"]})", "relative URL without a base"},
      {R"({"pubkey":"k","endpoints":["https://u.example:70000/"]})", "invalid port number"},
      {R"({"pubkey":"k","windows":{"installMode":"Quiet"}})",
       "unknown variant `Quiet`, expected one of `basicUi`, `quiet`, `passive`"},
      {R"({"pubkey":"k","windows":{"install-mode":"silent"}})",
       "unknown variant `silent`, expected one of `basicUi`, `quiet`, `passive`"},
      // A setting under both of its names.
      {R"({"pubkey":"k","allowDowngrades":true,"allow-downgrades":true})",
       "duplicate field `allowDowngrades`"},
      {R"({"pubkey":"k","windows":{"installMode":"quiet","install-mode":"quiet"}})",
       "duplicate field `installMode`"},
      {R"({"pubkey":"k","windows":{"installerArgs":[],"installer-args":[]}})",
       "duplicate field `installerArgs`"},
      // Values of the wrong type.
      {R"([])", "invalid type: sequence, expected a map"},
      {R"({"pubkey":7})", "invalid type: integer `7`, expected a string"},
      {R"({"pubkey":null})", "invalid type: null, expected a string"},
      {R"({"pubkey":"k","endpoints":"https://u.example/"})",
       "invalid type: string \"https://u.example/\", expected a sequence"},
      {R"({"pubkey":"k","endpoints":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"pubkey":"k","requireSignedVersion":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"pubkey":"k","windows":[]})", "invalid type: sequence, expected a map"},
      {R"({"pubkey":"k","windows":{"installerArgs":["/S",2]}})",
       "invalid type: integer `2`, expected a string"},
      // Of two faults, the one met first in key order is reported.
      {R"({"windows":{"installMode":"x"},"endpoints":[false]})",
       "invalid type: boolean `false`, expected a string"},
  };
  for (const auto& c : cases) {
    const auto settings = read(c.json);
    // ASSERT stops at a case that is wrongly accepted, before error() is read from a value that
    // holds settings.
    ASSERT_FALSE(settings.has_value()) << c.json;
    EXPECT_EQ(settings.error(), std::string(kPrefix) + c.reason) << c.json;
  }
}

TEST(ReadUpdaterSettings, ReadsEverySettingUnderEitherName) {
  // Both naming styles are mixed in one object, to show that they can be combined.
  const auto settings = read(R"({
    "pubkey": "key",
    "endpoints": ["https://u.example/{{target}}/latest.json", "https://v.example/"],
    "windows": {"install-mode": "basicUi", "installer-args": ["/D=x", "/S"]},
    "dangerous-accept-invalid-certs": true,
    "dangerousAcceptInvalidHostnames": true,
    "require-signed-version": true,
    "allowDowngrades": true
  })");
  ASSERT_TRUE(settings.has_value()) << settings.error();
  EXPECT_EQ(settings->pubkey, "key");
  ASSERT_EQ(settings->endpoints.size(), 2u);
  // The braces of the {{target}} placeholder are kept percent-encoded in the parsed URL.
  EXPECT_EQ(settings->endpoints[0].href(), "https://u.example/%7B%7Btarget%7D%7D/latest.json");
  EXPECT_EQ(settings->endpoints[1].href(), "https://v.example/");
  EXPECT_EQ(settings->windows.installMode, InstallMode::BasicUi);
  EXPECT_EQ(settings->windows.installerArgs, (std::vector<std::string>{"/D=x", "/S"}));
  // This setting is not given, so it keeps its default of false.
  EXPECT_FALSE(settings->dangerousInsecureTransportProtocol);
  EXPECT_TRUE(settings->dangerousAcceptInvalidCerts);
  EXPECT_TRUE(settings->dangerousAcceptInvalidHostnames);
  EXPECT_TRUE(settings->requireSignedVersion);
  EXPECT_TRUE(settings->allowDowngrades);

  // Left out: no endpoints, passive, no installer arguments, every switch off.
  const auto defaults = read(R"({"pubkey":""})");
  ASSERT_TRUE(defaults.has_value());
  EXPECT_TRUE(defaults->endpoints.empty());
  EXPECT_EQ(defaults->windows.installMode, InstallMode::Passive);
  EXPECT_TRUE(defaults->windows.installerArgs.empty());
  EXPECT_FALSE(defaults->dangerousInsecureTransportProtocol ||
               defaults->dangerousAcceptInvalidCerts || defaults->dangerousAcceptInvalidHostnames ||
               defaults->requireSignedVersion || defaults->allowDowngrades);
}

TEST(ReadUpdaterSettings, ThePublicKeyGivenTwiceNeverBecomesAValue) {
  // A setting written twice under one name is refused by the JSON reader
  // before the facility could see either value.
  const auto value = json::parse(R"({"pubkey":"a","pubkey":"b"})");
  // The JSON reader itself refuses the repeated key, with the same wording the settings reader
  // uses for duplicates.
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error().message, "duplicate field `pubkey`");
}

TEST(UpdaterSettingsValue, HoldsTheThreeKeysInByteOrder) {
  const json::Value value = updaterSettingsValue("https://u.example/desktop/latest.json", "KEY");
  // dump writes the keys in byte order, and installMode "passive" is written out explicitly with
  // no other settings.
  EXPECT_EQ(value.dump(),
            R"({"endpoints":["https://u.example/desktop/latest.json"],"pubkey":"KEY",)"
            R"("windows":{"installMode":"passive"}})");
}

}  // namespace
}  // namespace vaelt::config
