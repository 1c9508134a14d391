// URL texts as lines show them: the user name and password gone, whether
// the text parses or not, and nothing else of it changed.
#include "lib/url/credentials.hpp"

#include <gtest/gtest.h>

#include <string>

#include "lib/url/url.hpp"

namespace vaelt::url {
namespace {

TEST(WithoutCredentials, RemovesTheUserInformationOfTheAuthorityOnly) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"https://user:pw-SECRET@pkg.test/pkg/x.zip", "https://pkg.test/pkg/x.zip"},
      // Texts that do not parse: the port, the host, an IPv6 address.
      {"https://user:pw-SECRET@pkg.test:99999/pkg/x.zip", "https://pkg.test:99999/pkg/x.zip"},
      {"https://user:pw-SECRET@/x.zip", "https:///x.zip"},
      {"https://user:pw-SECRET@[::1/x.zip", "https://[::1/x.zip"},
      {"file://user:pw-SECRET@host/x", "file://host/x"},
      // The authority ends at the first of "/", "\", "?" and "#"; its last
      // "@" ends the user information.
      {"https://user:pw@SECRET@pkg.test:99999/", "https://pkg.test:99999/"},
      {"https://user:pw-SECRET@pkg.test:99999", "https://pkg.test:99999"},
      {"https://user:pw-SECRET@pkg.test:99999?a@b", "https://pkg.test:99999?a@b"},
      {"https://user:pw-SECRET@pkg.test:99999#a@b", "https://pkg.test:99999#a@b"},
      {"https://user:pw-SECRET@pkg.test:99999\\x@y", "https://pkg.test:99999\\x@y"},
      {"https://pkg.test/a@b", "https://pkg.test/a@b"},
      {"https://pkg.test?a@b", "https://pkg.test?a@b"},
      {"https://@pkg.test/", "https://pkg.test/"},
      // A special scheme's authority follows any slashes, either way round,
      // or none; the scheme in any case, after blanks, split by a tab.
      {"https:user:pw-SECRET@pkg.test:99999/", "https:pkg.test:99999/"},
      {"https:\\\\user:pw-SECRET@pkg.test:99999/", "https:\\\\pkg.test:99999/"},
      {"https:///user:pw-SECRET@pkg.test:99999/", "https:///pkg.test:99999/"},
      {"  HTTPS://user:pw-SECRET@pkg.test:99999/", "  HTTPS://pkg.test:99999/"},
      {"ht\ttps:user:pw-SECRET@pkg.test:99999/", "ht\ttps:pkg.test:99999/"},
      // Other schemes, and none, have an authority only after "//".
      {"sftp://user:pw-SECRET@pkg.test:99999/", "sftp://pkg.test:99999/"},
      {"sftp://user\\pw-SECRET@pkg.test:99999/", "sftp://pkg.test:99999/"},
      {"//user:pw-SECRET@pkg.test:99999/", "//pkg.test:99999/"},
      {"mailto:someone@pkg.test", "mailto:someone@pkg.test"},
      {"someone@pkg.test", "someone@pkg.test"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(withoutCredentials(c.text), c.shown);
  }
}

// For a text that parses, the result is the parser's own view of it with
// the user name and password emptied.
TEST(WithoutCredentials, AgreesWithTheParserWhereTheTextParses) {
  for (const char* text :
       {"https://user:pw@pkg.test:8443/pkg/x.zip?q=a@b#f@g", "http://user@127.0.0.1/",
        "https://:pw@[::1]/", "https:user:pw@pkg.test/x", "https:\\\\user:pw@pkg.test/x"}) {
    SCOPED_TRACE(text);
    const auto parsed = Url::parse(text);
    ASSERT_TRUE(parsed);
    const auto shown = Url::parse(withoutCredentials(text));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->username(), "");
    EXPECT_EQ(shown->password(), "");
    EXPECT_EQ(shown->host(), parsed->host());
    EXPECT_EQ(shown->pathname(), parsed->pathname());
    EXPECT_EQ(shown->search(), parsed->search());
    EXPECT_EQ(shown->hash(), parsed->hash());
  }
}

}  // namespace
}  // namespace vaelt::url
