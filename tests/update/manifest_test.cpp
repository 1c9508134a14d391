// The endpoint's JSON answer read as a manifest, as the check reads a body.
#include "update/manifest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vaelt::update {
namespace {

// Folds both kinds of failure into one string, prefixing "not JSON: " to parser failures, so a
// row's expected text tells the two apart.
std::expected<UpdateManifest, std::string> read(const std::string& body) {
  auto manifest = readManifest(body);
  if (!manifest) {
    return std::unexpected((manifest.error().notJson ? "not JSON: " : "") +
                           manifest.error().error.text());
  }
  return std::move(*manifest);
}

// Written with its quotes, ready to stand as a JSON value.
constexpr const char* kUrl = R"("https://dl.example/vaelt_1.4.0_x64-setup.exe")";
// The flat form's two fields without braces, to be spliced into a manifest object.
const std::string kFlat = std::string(R"("url":)") + kUrl + R"(,"signature":"c2ln")";
const std::string kEntry = std::string(R"({"url":)") + kUrl + R"(,"signature":"c2ln"})";

// One row: a body and either the exact fault message or, for a valid manifest, the version it
// should read as.
struct Case {
  std::string body;
  const char* fault;    // nullptr: a valid manifest
  const char* version;  // of a valid one, when it matters
};

// The case's fault, or a valid manifest with the case's version.
void expectReading(const Case& c) {
  // Puts the body into every failure message from this call.
  SCOPED_TRACE(c.body);
  const auto manifest = read(c.body);
  if (c.fault != nullptr) {
    ASSERT_FALSE(manifest);
    // The whole message must match, not only its start.
    EXPECT_EQ(manifest.error(), c.fault);
    return;
  }
  ASSERT_TRUE(manifest) << manifest.error();
  if (c.version != nullptr) {
    EXPECT_EQ(manifest->version.text(), c.version);
  }
}

TEST(Manifest, VersionUnderEitherNameWithoutItsLeadingVs) {
  // version and name are one field: either is read, and both together count as a duplicate of
  // version. Any number of lowercase v's is stripped before parsing, so vv1.4.0 reads as 1.4.0 and
  // v alone leaves an empty string; an uppercase V is kept and fails.
  const Case cases[] = {
      {"{" + kFlat + "}", "missing field `version`", nullptr},
      {R"({"version":"1.4.0",)" + kFlat + "}", nullptr, "1.4.0"},
      {R"({"name":"1.4.0",)" + kFlat + "}", nullptr, "1.4.0"},
      {R"({"name":"1.4.0","version":"1.4.0",)" + kFlat + "}", "duplicate field `version`", nullptr},
      {R"({"version":"1.4.0","version":"1.4.1",)" + kFlat + "}", "duplicate field `version`",
       nullptr},
      {R"({"name":"1.4.0","name":"1.4.0",)" + kFlat + "}", "duplicate field `version`", nullptr},
      {R"({"version":"v1.4.0",)" + kFlat + "}", nullptr, "1.4.0"},
      {R"({"version":"vv1.4.0",)" + kFlat + "}", nullptr, "1.4.0"},
      {R"({"version":"v2.0.0-rc.1+build.5",)" + kFlat + "}", nullptr, "2.0.0-rc.1+build.5"},
      {R"({"version":"V1.4.0",)" + kFlat + "}",
       "unexpected character 'V' while parsing major version number", nullptr},
      {R"({"version":"v",)" + kFlat + "}", "empty string, expected a semver version", nullptr},
      {R"({"version":"1.4",)" + kFlat + "}",
       "unexpected end of input while parsing minor version number", nullptr},
      {R"({"version":140,)" + kFlat + "}", "invalid type: integer `140`, expected a string",
       nullptr},
      {R"({"version":null,)" + kFlat + "}", "invalid type: null, expected a string", nullptr},
      {R"(["1.4.0"])", "invalid type: sequence, expected an update manifest", nullptr},
  };
  for (const auto& c : cases) expectReading(c);
}

TEST(Manifest, OptionalFieldsTakeNullAsAbsentAndCheckTheirType) {
  // The version field every row shares, so each row varies only what it tests.
  const std::string v = R"("version":"1.4.0",)";
  // null in pub_date, notes or platforms reads as absent, while other wrong types are refused. A
  // pub_date without its time part fails inside the date parser, whose message is passed through
  // after the field name.
  const Case cases[] = {
      {"{" + v + R"("pub_date":"2024-05-01T12:00:00Z",)" + kFlat + "}", nullptr, "1.4.0"},
      {"{" + v + R"("pub_date":"2024-05-01",)" + kFlat + "}",
       "invalid value for `pub_date`: premature end of input at offset 10, expected 'T' between "
       "date and time",
       nullptr},
      {"{" + v + R"("pub_date":20240501,)" + kFlat + "}",
       "invalid type: integer `20240501`, expected a string", nullptr},
      {"{" + v + R"("pub_date":null,"notes":null,"platforms":null,)" + kFlat + "}", nullptr,
       "1.4.0"},
      {"{" + v + R"("notes":["a"],)" + kFlat + "}", "invalid type: sequence, expected a string",
       nullptr},
      {"{" + v + R"("platforms":[],)" + kFlat + "}",
       "invalid type: sequence, expected a map of platform entries", nullptr},
      {"{" + v + R"("url":"dl.example/x.exe","signature":"c2ln"})",
       "invalid value: string \"dl.example/x.exe\", expected relative URL without a base", nullptr},
      {"{" + v + R"("notes":"a","notes":"b",)" + kFlat + "}", "duplicate field `notes`", nullptr},
  };
  for (const auto& c : cases) expectReading(c);
  const auto dated = read("{" + v + R"("pub_date":"2024-05-01T12:00:00.5+09:00",)" + kFlat + "}");
  ASSERT_TRUE(dated) << dated.error();
  // 12:00:00.5+09:00 gives 500000000 in the sub-second field and an offset of 9 × 60 = 540
  // minutes.
  EXPECT_EQ(dated->pubDate, (DateTime{2024, 5, 1, 12, 0, 0, 500000000, 540}));
}

TEST(Manifest, FlatAndMapForms) {
  const std::string v = R"("version":"1.4.0",)";
  // Missing fields in the flat form get the updater-response message, while missing fields in an
  // entry get the plain missing-field message. Any platforms map, even an empty one, selects the
  // map form, and then the flat url and signature are not read.
  const Case cases[] = {
      {"{" + v + R"("url":)" + kUrl + "}",
       "the `signature` field was not set on the updater response", nullptr},
      {"{" + v + R"("signature":"c2ln"})", "the `url` field was not set on the updater response",
       nullptr},
      {R"({"version":"1.4.0"})", "the `url` field was not set on the updater response", nullptr},
      // An empty map is the map form: the top-level package is not looked at.
      {"{" + v + R"("platforms":{},)" + kFlat + "}", nullptr, "1.4.0"},
      {"{" + v + R"("platforms":{}})", nullptr, "1.4.0"},
      // Every entry is read, also one this build never uses.
      {"{" + v + R"("platforms":{"windows-x86_64":)" + kEntry + R"(,"darwin-aarch64":{"url":)" +
           kUrl + "}}}",
       "missing field `signature`", nullptr},
      {"{" + v + R"("platforms":{"linux-x86_64":{"signature":"c2ln"}}})", "missing field `url`",
       nullptr},
      {"{" + v + R"("platforms":{"linux-x86_64":{"url":7,"signature":"c2ln"}}})",
       "invalid type: integer `7`, expected a string", nullptr},
      {"{" + v + R"("platforms":{"linux-x86_64":{"url":null,"signature":"c2ln"}}})",
       "invalid type: null, expected a string", nullptr},
      {"{" + v + R"("platforms":{"linux-x86_64":"https://dl.example/x"}})",
       "invalid type: string \"https://dl.example/x\", expected a platform entry", nullptr},
      {"{" + v + R"("platforms":{"windows-x86_64":{"url":)" + kUrl + R"(,"url":)" + kUrl +
           R"(,"signature":"c2ln"}}})",
       "duplicate field `url`", nullptr},
      // A signature given twice is refused, not the later one taken.
      {"{" + v + R"("platforms":{"windows-x86_64":{"url":)" + kUrl +
           R"(,"signature":"c2ln","signature":"b3RoZXI="}}})",
       "duplicate field `signature`", nullptr},
      {"{" + v + R"("platforms":{"windows-x86_64":)" + kEntry + R"(,"windows-x86_64":)" + kEntry +
           "}}",
       "duplicate field `windows-x86_64`", nullptr},
      // Keys of no meaning here are ignored at every level, repeated or not.
      {"{" + v +
           R"("channel":"beta","channel":"stable","size":{"a":1,"a":2},"platforms":{"windows-x86_64":{"url":)" +
           kUrl + R"(,"signature":"c2ln","size":12,"channel":{"x":1,"x":2}}}})",
       nullptr, "1.4.0"},
  };
  for (const auto& c : cases) expectReading(c);
}

TEST(Manifest, TheFirstFaultInByteOrderOfTheKeysWinsWhateverTheOrderOfTheText) {
  const std::string v = R"("version":"1.4.0",)";
  // The rows rely on the byte order of keys (a before b before c, y before z, name before
  // platforms before version), so a fault found later in the text can still be the one reported.
  const std::string good = kEntry;
  const Case cases[] = {
      // A platform key given again is the fault at that key, whether its
      // first entry mapped or not, and however often it comes back.
      {"{" + v + R"("platforms":{"a":{},"a":)" + good + "}}", "duplicate field `a`", nullptr},
      {"{" + v + R"("platforms":{"a":)" + good + R"(,"a":)" + good + R"(,"a":)" + good + "}}",
       "duplicate field `a`", nullptr},
      {"{" + v + R"("platforms":{"b":{"url":)" + kUrl + R"(},"a":{},"b":{}}})",
       "missing field `url`", nullptr},
      {"{" + v + R"("platforms":{"b":{},"a":{"url":)" + kUrl + "}}}", "missing field `signature`",
       nullptr},
      {"{" + v + R"("platforms":{"b":{},"a":)" + good + R"(,"b":)" + good + "}}",
       "duplicate field `b`", nullptr},
      // A failed key greater than the first fault may come back in any form.
      {"{" + v + R"("platforms":{"c":{},"b":{"url":)" + kUrl + R"(},"c":)" + good + "}}",
       "missing field `signature`", nullptr},
      {"{" + v + R"("platforms":{"z":[],"y":7}})",
       "invalid type: integer `7`, expected a platform entry", nullptr},
      {"{" + v + R"("platforms":{"z":[{"url":1}]}})",
       "invalid type: sequence, expected a platform entry", nullptr},
      // Within an entry, "signature" comes before "url".
      {"{" + v + R"("platforms":{"a":{"url":{"x":1},"signature":[2]}}})",
       "invalid type: sequence, expected a string", nullptr},
      {"{" + v + R"("platforms":{"a":{"url":{"x":1},"signature":"s"}}})",
       "invalid type: map, expected a string", nullptr},
      // "name" comes before "platforms", and both before "version".
      {R"({"platforms":{"a":{}},"version":"1.4.0","name":5})",
       "invalid type: integer `5`, expected a string", nullptr},
      {R"({"platforms":{"a":{}},"version":"1.4.0"})", "missing field `url`", nullptr},
      {R"({"platforms":{},"platforms":null,"version":"1.4.0"})", "duplicate field `platforms`",
       nullptr},
      {R"({"notes":{"deep":[[[[]]]]},"version":"1.4.0","platforms":{}})",
       "invalid type: map, expected a string", nullptr},
      // Repetitions of keys of no meaning, at any depth, change nothing.
      {"{" + v + R"("x":{"k":1,"k":2},"x":[{"k":{"k":0,"k":0}}],"platforms":{"a":{"u":0,"u":1,"url":)" +
           kUrl + R"(,"signature":"s"}}})",
       nullptr, "1.4.0"},
  };
  for (const auto& c : cases) expectReading(c);
}

TEST(Manifest, ABodyThatIsNotJsonIsToldApartFromAManifestThatDoesNotMap) {
  // The outer object plus 128 arrays makes 129 levels and is refused as not JSON; with 127 arrays
  // the depth is exactly 128 and the body maps.
  const std::string tooDeep = R"({"version":"1.4.0","x":)" + std::string(128, '[') +
                              std::string(128, ']') + "," + kFlat + "}";
  const std::string deepest = R"({"version":"1.4.0","x":)" + std::string(127, '[') +
                              std::string(127, ']') + "," + kFlat + "}";
  // Trailing text after a complete object makes the body not JSON, while a JSON string at the top
  // is valid JSON that fails to map as a manifest.
  const Case cases[] = {
      {"<!doctype html>", "not JSON: invalid literal; last read: '<' at line 1 column 1", nullptr},
      {R"({"version":"1.4.0",)" + kFlat + "}{}",
       "not JSON: unexpected '{'; expected end of input at line 1 column 92", nullptr},
      {tooDeep, "not JSON: nesting deeper than 128 levels", nullptr},
      {deepest, nullptr, "1.4.0"},
      {R"("1.4.0")", "invalid type: string \"1.4.0\", expected an update manifest", nullptr},
  };
  for (const auto& c : cases) expectReading(c);
}

TEST(Manifest, TheEntryIsTheFlatPackageOrTheFirstPlatformKeyPresent) {
  const auto keys = platformKeys("windows", "x86_64", "nsis");
  // Keys run from the most specific, with the installer kind, to the plain os-arch key; without a
  // kind only the plain one is tried.
  ASSERT_EQ(keys, (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
  EXPECT_EQ(platformKeys("windows", "x86_64", std::nullopt),
            (std::vector<std::string>{"windows-x86_64"}));

  const std::string v = R"({"version":"1.4.0",)";
  const auto entry = [](const char* url) {
    return std::string(R"({"url":")") + url + R"(","signature":"s"})";
  };
  struct Choice {
    std::string body;
    const char* chosen;  // the entry's URL, or the fault
  };
  const char* kNone =
      "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found "
      "in the response `platforms` object";
  // The first key of keys that is present wins, whatever the map's order, so the nsis entry beats
  // the plain one listed before it. Keys match case-sensitively, and an empty platforms map yields
  // no entry even beside a flat url and signature.
  const Choice cases[] = {
      {v + R"("url":"https://dl.example/flat","signature":"s"})", "https://dl.example/flat"},
      {v + R"("platforms":{"windows-x86_64":)" + entry("https://dl.example/plain") + "}}",
       "https://dl.example/plain"},
      {v + R"("platforms":{"windows-x86_64":)" + entry("https://dl.example/plain") +
           R"(,"windows-x86_64-nsis":)" + entry("https://dl.example/nsis") + "}}",
       "https://dl.example/nsis"},
      {v + R"("platforms":{"darwin-aarch64":)" + entry("https://dl.example/mac") + "}}", kNone},
      {v + R"("platforms":{"Windows-x86_64":)" + entry("https://dl.example/case") + "}}", kNone},
      {v + R"("platforms":{},"url":"https://dl.example/flat","signature":"s"})", kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto manifest = read(c.body);
    ASSERT_TRUE(manifest) << manifest.error();
    const auto chosen = choosePlatformEntry(*manifest, keys);
    // Both outcomes become one string: the chosen URL's href, or the error text.
    EXPECT_EQ(chosen ? std::string(chosen->url.href()) : chosen.error().text(), c.chosen);
  }
}

}  // namespace
}  // namespace vaelt::update
