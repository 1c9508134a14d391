#include "lib/semver/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vaelt::semver {
namespace {

Version parsed(std::string_view text) {
  auto version = Version::parse(text);
  EXPECT_TRUE(version.has_value()) << text << ": " << version.error().text();
  return version.value_or(Version{});
}

TEST(VersionParse, ReadsEveryPartAndWritesItBackUnchanged) {
  struct Case {
    const char* text;
    std::uint64_t major, minor, patch;
    const char* preRelease;
    const char* buildMetadata;
  };
  const Case cases[] = {
      {"0.2.3", 0, 2, 3, "", ""},
      {"0.0.0", 0, 0, 0, "", ""},
      {"1.0.0-alpha.1", 1, 0, 0, "alpha.1", ""},
      {"1.0.0+20130313144700", 1, 0, 0, "", "20130313144700"},
      {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, "beta", "exp.sha.5114f85"},
      {"1.0.0-x-y-z.--", 1, 0, 0, "x-y-z.--", ""},
      {"1.2.3-0a.00a", 1, 2, 3, "0a.00a", ""},  // leading zeros only matter in numbers
      {"1.2.3+001.0", 1, 2, 3, "", "001.0"},    // build identifiers may have them
      {"1.2.3-99999999999999999999999", 1, 2, 3, "99999999999999999999999", ""},
      {"18446744073709551615.0.1", 18446744073709551615u, 0, 1, "", ""},
  };
  for (const auto& c : cases) {
    const Version version = parsed(c.text);
    EXPECT_EQ(version.major, c.major) << c.text;
    EXPECT_EQ(version.minor, c.minor) << c.text;
    EXPECT_EQ(version.patch, c.patch) << c.text;
    EXPECT_EQ(version.preRelease, c.preRelease) << c.text;
    EXPECT_EQ(version.buildMetadata, c.buildMetadata) << c.text;
    EXPECT_EQ(version.text(), c.text);
  }
}

TEST(VersionParse, NamesTheFaultAndWhereItIs) {
  struct Case {
    std::string text;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"", "empty string, expected a semver version"},
      {"1", "unexpected end of input while parsing major version number"},
      {"1.", "unexpected end of input while parsing minor version number"},
      {"1.2", "unexpected end of input while parsing minor version number"},
      {"1.2.", "unexpected end of input while parsing patch version number"},
      {"v1.2.3", "unexpected character 'v' while parsing major version number"},
      {"V1.4.0", "unexpected character 'V' while parsing major version number"},
      {" 1.2.3", "unexpected character ' ' while parsing major version number"},
      {"1..3", "unexpected character '.' while parsing minor version number"},
      {"1.2.x", "unexpected character 'x' while parsing patch version number"},
      {"1a.2.3", "unexpected character 'a' after major version number"},
      {"1.2.3.4", "unexpected character '.' after patch version number"},
      {"1.2.3 ", "unexpected character ' ' after patch version number"},
      {"1.2.3-a b", "unexpected character ' ' after pre-release identifier"},
      {"1.2.3+b+c", "unexpected character '+' after build metadata"},
      {"1.2.3-a_b", "unexpected character '_' after pre-release identifier"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.00.3", "invalid leading zero in minor version number"},
      {"1.2.03", "invalid leading zero in patch version number"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-a.00", "invalid leading zero in pre-release identifier"},
      {"18446744073709551616.0.0",
       "value of major version number exceeds the largest unsigned 64-bit number"},
      {"1.2.99999999999999999999",
       "value of patch version number exceeds the largest unsigned 64-bit number"},
      {"1.2.3-", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a.", "empty identifier segment in pre-release identifier"},
      {"1.2.3+", "empty identifier segment in build metadata"},
      {"1.2.3-a+", "empty identifier segment in build metadata"},
      {"1.2.3-é", "empty identifier segment in pre-release identifier"},
      // Characters are shown whole and escaped, never as raw control bytes.
      {"1.2.3é", "unexpected character 'é' after patch version number"},
      {"x\xE2\x80\xA6", "unexpected character 'x' while parsing major version number"},
      {"\xE2\x80\xA6", "unexpected character '…' while parsing major version number"},
      {std::string("1.2.3\0", 6), "unexpected character '\\0' after patch version number"},
      {"1.2.3\n", "unexpected character '\\n' after patch version number"},
      {"1.2.3\t", "unexpected character '\\t' after patch version number"},
      {"1.2.3'", "unexpected character '\\'' after patch version number"},
      {"1.2.3\\", "unexpected character '\\\\' after patch version number"},
      {"1.2.3\x1b", "unexpected character '\\u{1b}' after patch version number"},
      {"1.2.3\xFF", "unexpected character '\xEF\xBF\xBD' after patch version number"},
  };
  for (const auto& c : cases) {
    const auto version = Version::parse(c.text);
    ASSERT_FALSE(version.has_value()) << c.text;
    EXPECT_EQ(version.error().text(), c.message) << c.text;
  }
}

// Each list is in strictly ascending order under the full order (precedence,
// then build metadata).
TEST(VersionOrder, FollowsPrecedenceThenBuildMetadata) {
  const std::vector<std::vector<const char*>> chains = {
      // Semantic Versioning 2.0.0, clause 11.
      {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
       "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "2.0.0", "2.1.0", "2.1.1"},
      // Numbers compare as numbers, not as text, at any length.
      {"0.2.3", "0.2.10", "0.10.0", "9.0.0", "10.0.0", "18446744073709551615.0.0"},
      {"1.0.0-2", "1.0.0-10", "1.0.0-99999999999999999999", "1.0.0-100000000000000000000",
       "1.0.0-0a", "1.0.0-a"},
      // Against the running version 0.2.3.
      {"0.2.3-beta.1", "0.2.3-rc.1", "0.2.3", "0.2.3+1", "0.2.4-beta.1", "0.2.4", "0.3.0", "1.0.0"},
      // The build metadata tie-break.
      {"1.0.0", "1.0.0+0", "1.0.0+1", "1.0.0+01", "1.0.0+001", "1.0.0+2", "1.0.0+10", "1.0.0+10.a",
       "1.0.0+1a", "1.0.0+a", "1.0.0+a.1", "1.0.0+a.b", "1.0.0+b"},
      // Build metadata only breaks ties: it never outranks the pre-release part.
      {"1.0.0-rc.1+zzz", "1.0.0-rc.2", "1.0.0-rc.2+1", "1.0.0"},
  };
  for (const auto& chain : chains) {
    for (std::size_t i = 0; i < chain.size(); ++i) {
      const Version a = parsed(chain[i]);
      EXPECT_EQ(a <=> a, std::strong_ordering::equal) << chain[i];
      for (std::size_t j = i + 1; j < chain.size(); ++j) {
        const Version b = parsed(chain[j]);
        EXPECT_LT(a, b) << chain[i] << " < " << chain[j];
        EXPECT_GT(b, a) << chain[j] << " > " << chain[i];
        EXPECT_NE(a, b);
      }
    }
  }
}

TEST(VersionOrder, PrecedenceIgnoresBuildMetadata) {
  struct Case {
    const char* a;
    const char* b;
    std::strong_ordering order;
  };
  const Case cases[] = {
      {"0.2.3+1", "0.2.3", std::strong_ordering::equal},
      {"1.0.0+a", "1.0.0+b", std::strong_ordering::equal},
      {"1.0.0-rc.1+b", "1.0.0-rc.1+a", std::strong_ordering::equal},
      {"1.0.0-rc.1+zzz", "1.0.0", std::strong_ordering::less},
      {"1.0.1+0", "1.0.0+9", std::strong_ordering::greater},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(precedence(parsed(c.a), parsed(c.b)), c.order) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace vaelt::semver
