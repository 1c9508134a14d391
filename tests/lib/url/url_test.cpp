/*
 * Tests for URL parsing, component access, origins and the debug form. Most parse cases go through
 * expectCases, which parses an optional base first, then the input against it. It then either
 * checks the serialised href and that re-parsing it without a base yields the same href, or checks
 * the kind of failure. The later tests parse single inputs and compare each accessor, the origin
 * and the debug form against expected text.
 */
#include "lib/url/url.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <span>
#include <string>

namespace vaelt::url {
namespace {

// One row of a parse table. The error field is read only when href is nullptr, so success rows can
// leave it at its default.
struct ParseCase {
  const char* input;
  const char* base;  // nullptr: none
  const char* href;  // nullptr: the parse fails with `error`
  ParseError error = ParseError::EmptyHost;
};

// Parses input alone when base is nullptr. Otherwise the base must parse. A bad base records a
// test failure and returns the base's own error, so such a row cannot pass by accident as an
// expected failure.
std::expected<Url, ParseError> parseWithBase(const char* input, const char* base) {
  if (base == nullptr) return Url::parse(input);
  const auto baseUrl = Url::parse(base);
  EXPECT_TRUE(baseUrl.has_value()) << base;
  if (!baseUrl) return std::unexpected(baseUrl.error());
  return Url::parse(input, &*baseUrl);
}

// ASSERT_* inside this helper only returns from the helper, so the first fatal mismatch skips the
// rest of that table's cases.
void expectCases(std::span<const ParseCase> cases) {
  for (const auto& c : cases) {
    const auto url = parseWithBase(c.input, c.base);
    const std::string label =
        std::string("input \"") + c.input + "\" base " + (c.base ? c.base : "(none)");
    if (c.href != nullptr) {
      // gtest evaluates the streamed message only when the assertion fails, so url.error() is read
      // only when there really is an error.
      ASSERT_TRUE(url.has_value()) << label << ": " << describe(url.error());
      EXPECT_EQ(url->href(), c.href) << label;
      // A serialisation parses back to itself.
      const auto again = Url::parse(url->href());
      ASSERT_TRUE(again.has_value()) << label;
      EXPECT_EQ(again->href(), url->href()) << label;
    } else {
      // Same guard as above: url->href() is evaluated only when parsing wrongly succeeded and a
      // value exists.
      ASSERT_FALSE(url.has_value()) << label << " gave " << url->href();
      EXPECT_EQ(url.error(), c.error) << label << ": " << describe(url.error());
    }
  }
}

// Worked example for the first row: leading space and \x01 plus trailing space and \n are
// stripped, the host is lowercased, and :80 is dropped as http's default. In the path, "." is
// removed, "a/.." cancels, and "%2e%2E" acts as ".." and removes "b", leaving "/c". Likewise
// ":0443" reads as 443, which is kept for http but dropped for https.
TEST(UrlParse, NormalisesWhatItCanAndRefusesWhatItCannot) {
  const ParseCase cases[] = {
      // Surrounding controls and spaces go, tabs and newlines go anywhere.
      {" \x01http://EXAMPLE.com:80/./a/../b/%2e%2E/c?x#y \n", nullptr, "http://example.com/c?x#y"},
      {"ht\ttp://a\nb.c\r/", nullptr, "http://ab.c/"},
      {"HTTPS://a/", nullptr, "https://a/"},
      {"http:\\\\a\\b\\c", nullptr, "http://a/b/c"},
      {"http:a/b", nullptr, "http://a/b"},
      {"http://ex%61mple.com/", nullptr, "http://example.com/"},
      {"http://a:0443/", nullptr, "http://a:443/"},
      {"https://a:0443/", nullptr, "https://a/"},
      {"http://a:/", nullptr, "http://a/"},
      {"http://u:p@a/", nullptr, "http://u:p@a/"},
      {"http://u:@a/", nullptr, "http://u@a/"},
      {"http://:p@a/", nullptr, "http://:p@a/"},
      {"http://a@b@c/", nullptr, "http://a%40b@c/"},
      {"http://a/ \"<>`{}^|", nullptr, "http://a/%20%22%3C%3E%60%7B%7D%5E|"},
      {"http://a/?'\"", nullptr, "http://a/?%27%22"},
      {"foo://a/?'\"", nullptr, "foo://a/?'%22"},
      {"http://a/#\"`", nullptr, "http://a/#%22%60"},
      {"http://a/\xC3\xA9?\xC3\xA9#\xC3\xA9", nullptr, "http://a/%C3%A9?%C3%A9#%C3%A9"},
      // Hosts: numbers in every form end up as IPv4; IPv6 is compressed.
      {"http://0x7f.1/", nullptr, "http://127.0.0.1/"},
      {"http://017700000001/", nullptr, "http://127.0.0.1/"},
      {"http://4294967295/", nullptr, "http://255.255.255.255/"},
      {"http://1.2.3.4./", nullptr, "http://1.2.3.4/"},
      {"http://0x/", nullptr, "http://0.0.0.0/"},
      {"http://[1:0::]/", nullptr, "http://[1::]/"},
      {"http://[0:0:0:0:0:ffff:1.2.3.4]/", nullptr, "http://[::ffff:102:304]/"},
      {"http://[1:0:0:2:0:0:0:3]/", nullptr, "http://[1:0:0:2::3]/"},
      {"http://[1:0:0:2:0:0:3:4]/", nullptr, "http://[1::2:0:0:3:4]/"},
      {"http://faß.de/", nullptr, "http://xn--fa-hia.de/"},
      {"http://a.b.c.XN--pokxncvks/", nullptr, "http://a.b.c.xn--pokxncvks/"},
      {"http://example。com/", nullptr, "http://example.com/"},
      {"foo://Ex%41mple:1/", nullptr, "foo://Ex%41mple:1/"},
      {"foo://\xC3\xA9/", nullptr, "foo://%C3%A9/"},
      {"foo:///x", nullptr, "foo:///x"},
      {"non-spec:/.//p", nullptr, "non-spec:/.//p"},
      {"non-spec:/..//p", nullptr, "non-spec:/.//p"},
      {"non-spec:/a/..", nullptr, "non-spec:/"},
      // Opaque paths keep spaces except right before a query or fragment.
      {"javascript:alert(1) ", nullptr, "javascript:alert(1)"},
      {"sc:a b ?c", nullptr, "sc:a b%20?c"},
      {"mailto:\xC3\xA9@x", nullptr, "mailto:%C3%A9@x"},
      // File URLs: drive letters, localhost, UNC-like hosts.
      {"file:///C|/x/../../y", nullptr, "file:///C:/y"},
      {"file://localhost/x", nullptr, "file:///x"},
      {"file:c:\\x", nullptr, "file:///c:/x"},
      {"file://C|/x", nullptr, "file:///C:/x"},
      {"\\\\server\\share\\f", "file:///", "file://server/share/f"},
      {"/y", "file:///C:/a/b", "file:///C:/y"},
      {"..", "file:///C:/", "file:///C:/"},
      // Relative references.
      {"../../../x", "http://a/b/c", "http://a/x"},
      {"//h/p", "https://a/b", "https://h/p"},
      {"?q", "http://a/b?x#y", "http://a/b?q"},
      {"#f", "http://a/b?x#y", "http://a/b?x#f"},
      {"", "http://a/b?x#y", "http://a/b?x"},
      {"#f", "mailto:x", "mailto:x#f"},
      {"http:x", "http://a/b/", "http://a/b/x"},
      {"https:x", "http://a/b/", "https://x/"},
      {"x", "sc://h/a/b", "sc://h/a/x"},
      // Failures, one per kind the parser can meet.
      {"http://user@/", nullptr, nullptr, ParseError::EmptyHost},
      {"http:///", nullptr, nullptr, ParseError::EmptyHost},
      {"http://:80/", nullptr, nullptr, ParseError::EmptyHost},
      {"http://a:65536/", nullptr, nullptr, ParseError::InvalidPort},
      {"http://a:8x/", nullptr, nullptr, ParseError::InvalidPort},
      {"http://192.168.0.257/", nullptr, nullptr, ParseError::InvalidIpv4Address},
      {"http://1.2.3.4.5/", nullptr, nullptr, ParseError::InvalidIpv4Address},
      {"http://a.0x100000000/", nullptr, nullptr, ParseError::InvalidIpv4Address},
      {"http://[1::2::3]/", nullptr, nullptr, ParseError::InvalidIpv6Address},
      {"http://[::1/", nullptr, nullptr, ParseError::InvalidIpv6Address},
      {"http://[1:2:3:4:5:6:7:8:9]/", nullptr, nullptr, ParseError::InvalidIpv6Address},
      {"http://[::1.2.3.04]/", nullptr, nullptr, ParseError::InvalidIpv6Address},
      {"http://a b/", nullptr, nullptr, ParseError::InvalidDomainCharacter},
      {"http://%zz/", nullptr, nullptr, ParseError::InvalidDomainCharacter},
      {"http://a%2Fb/", nullptr, nullptr, ParseError::InvalidDomainCharacter},
      {"foo://a<b/", nullptr, nullptr, ParseError::InvalidDomainCharacter},
      {"http://\xE2\x80\x8D.example/", nullptr, nullptr, ParseError::IdnaError},
      {"http://%C2%AD/", nullptr, nullptr, ParseError::IdnaError},
      {"http://%ff.com/", nullptr, nullptr, ParseError::IdnaError},
      {"/x", nullptr, nullptr, ParseError::RelativeUrlWithoutBase},
      {"", nullptr, nullptr, ParseError::RelativeUrlWithoutBase},
      {"x", "mailto:a@b", nullptr, ParseError::RelativeUrlWithCannotBeABaseBase},
      {"?q", "sc:opaque", nullptr, ParseError::RelativeUrlWithCannotBeABaseBase},
  };
  // The array converts to std::span<const ParseCase> for the helper.
  expectCases(cases);
}

// Bytes that are not UTF-8 count as U+FFFD, one per maximal ill-formed run.
TEST(UrlParse, RepairsInvalidUtf8) {
  // Counts follow the maximal-subpart rule. \xC0 can never start a sequence, so \xC0\xAF gives two
  // replacements. \xE2\x82 is a valid prefix cut off by 'x' and gives one. \xED\xA0 would start a
  // surrogate, so all three bytes are separate. Each U+FFFD is percent-encoded as %EF%BF%BD. In a
  // host, U+FFFD fails IDNA instead.
  const ParseCase cases[] = {
      {"http://a/\xFF", nullptr, "http://a/%EF%BF%BD"},
      {"http://a/\xC0\xAF", nullptr, "http://a/%EF%BF%BD%EF%BF%BD"},
      {"http://a/\xE2\x82x", nullptr, "http://a/%EF%BF%BDx"},
      {"http://a/\xED\xA0\x80", nullptr, "http://a/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"http://a/?\xF0\x9F\x98", nullptr, "http://a/?%EF%BF%BD"},
      {"http://\xFF/", nullptr, nullptr, ParseError::IdnaError},
  };
  expectCases(cases);
}

// A new ParseError enumerator needs a row here for its text to be checked. The
// SetHostOnCannotBeABaseUrl text uses U+2019 written as UTF-8 bytes, so the comparison is byte for
// byte.
TEST(UrlParse, DescribesEveryError) {
  const std::pair<ParseError, const char*> texts[] = {
      {ParseError::EmptyHost, "empty host"},
      {ParseError::IdnaError, "invalid international domain name"},
      {ParseError::InvalidPort, "invalid port number"},
      {ParseError::InvalidIpv4Address, "invalid IPv4 address"},
      {ParseError::InvalidIpv6Address, "invalid IPv6 address"},
      {ParseError::InvalidDomainCharacter, "invalid domain character"},
      {ParseError::RelativeUrlWithoutBase, "relative URL without a base"},
      {ParseError::RelativeUrlWithCannotBeABaseBase, "relative URL with a cannot-be-a-base base"},
      {ParseError::SetHostOnCannotBeABaseUrl,
       "a cannot-be-a-base URL doesn\xE2\x80\x99t have a host to set"},
      {ParseError::Overflow, "URLs more than 4 GB are not supported"},
  };
  for (const auto& [error, text] : texts) EXPECT_EQ(describe(error), text);
}

TEST(UrlComponents, ShowEachPartAsTheApiDoes) {
  // Query and fragment are optional so that an absent part can be told apart from an empty one,
  // while search and hash render both as "". Port is nullopt when it equals the scheme's default.
  struct Case {
    const char* input;
    const char* protocol;
    const char* username;
    const char* password;
    HostKind kind;
    const char* hostname;
    const char* host;
    std::optional<std::uint16_t> port;
    const char* pathname;
    std::optional<const char*> query;
    const char* search;
    std::optional<const char*> fragment;
    const char* hash;
    bool opaquePath;
  };
  // In the second row, "127.1" has two parts, and the last fills the low 24 bits to give
  // 127.0.0.1. ":80" is http's default, so port is nullopt. "?#" gives an empty, not absent, query
  // and fragment.
  const Case cases[] = {
      {"https://u:p@Example.COM:8443/a/b?x=1#top", "https:", "u", "p", HostKind::Domain,
       "example.com", "example.com:8443", 8443, "/a/b", "x=1", "?x=1", "top", "#top", false},
      {"http://127.1:80/?#", "http:", "", "", HostKind::Ipv4, "127.0.0.1", "127.0.0.1",
       std::nullopt, "/", "", "", "", "", false},
      {"ws://[::1]:81", "ws:", "", "", HostKind::Ipv6, "[::1]", "[::1]:81", 81, "/", std::nullopt,
       "", std::nullopt, "", false},
      {"foo://h%C3%A9/p", "foo:", "", "", HostKind::Opaque, "h%C3%A9", "h%C3%A9", std::nullopt,
       "/p", std::nullopt, "", std::nullopt, "", false},
      {"file:///etc/hosts", "file:", "", "", HostKind::Empty, "", "", std::nullopt, "/etc/hosts",
       std::nullopt, "", std::nullopt, "", false},
      {"mailto:a@b?subject=x", "mailto:", "", "", HostKind::None, "", "", std::nullopt, "a@b",
       "subject=x", "?subject=x", std::nullopt, "", true},
      {"non-spec:/.//p", "non-spec:", "", "", HostKind::None, "", "", std::nullopt, "//p",
       std::nullopt, "", std::nullopt, "", false},
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.input);
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->protocol(), c.protocol) << c.input;
    // The scheme is protocol without its trailing colon, for example "https:" becomes "https".
    EXPECT_EQ(url->scheme(), std::string(c.protocol).substr(0, std::strlen(c.protocol) - 1))
        << c.input;
    EXPECT_EQ(url->username(), c.username) << c.input;
    EXPECT_EQ(url->password(), c.password) << c.input;
    EXPECT_EQ(url->hostKind(), c.kind) << c.input;
    // Only HostKind::None means no host. The empty host of a file URL still counts as one.
    EXPECT_EQ(url->hasHost(), c.kind != HostKind::None) << c.input;
    EXPECT_EQ(url->hostname(), c.hostname) << c.input;
    EXPECT_EQ(url->host(), c.host) << c.input;
    EXPECT_EQ(url->port(), c.port) << c.input;
    EXPECT_EQ(url->pathname(), c.pathname) << c.input;
    // Converts the optional C string to optional<string_view> so it compares against query() by
    // content, not by pointer.
    EXPECT_EQ(url->query(), c.query ? std::optional<std::string_view>(*c.query) : std::nullopt)
        << c.input;
    EXPECT_EQ(url->search(), c.search) << c.input;
    EXPECT_EQ(url->fragment(),
              c.fragment ? std::optional<std::string_view>(*c.fragment) : std::nullopt)
        << c.input;
    EXPECT_EQ(url->hash(), c.hash) << c.input;
    EXPECT_EQ(url->hasOpaquePath(), c.opaquePath) << c.input;
  }
}

// Reassigning the source after copying checks that the copy's href, hostname and hash stay as they
// were.
TEST(UrlComponents, CopiesAreIndependentValues) {
  auto url = Url::parse("https://a.example/x?y#z");
  ASSERT_TRUE(url.has_value());
  const Url copy = *url;
  url = Url::parse("foo:bar");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(copy.href(), "https://a.example/x?y#z");
  EXPECT_EQ(copy.hostname(), "a.example");
  EXPECT_EQ(copy.hash(), "#z");
  EXPECT_EQ(url->pathname(), "bar");
}

// Expected values: http, https, ws and ftp give a scheme/host/port tuple with the default port
// left out. A blob URL takes the origin of an inner https URL, but an inner ftp or about URL gives
// "null". Other schemes, file included, give "null".
TEST(UrlOrigin, IsATupleForWebSchemesAndOpaqueOtherwise) {
  struct Case {
    const char* input;
    const char* serialization;
  };
  const Case cases[] = {
      {"https://Example.com:443/x", "https://example.com"},
      {"http://a:8080/", "http://a:8080"},
      {"ws://a/", "ws://a"},
      {"ftp://a:21/", "ftp://a"},
      {"https://b\xC3\xBC"
       "cher.de/",
       "https://xn--bcher-kva.de"},
      {"http://[::1]:9/", "http://[::1]:9"},
      {"blob:https://a.example:8/uuid", "https://a.example:8"},
      {"blob:ftp://a/", "null"},
      {"blob:about:blank", "null"},
      {"file:///x", "null"},
      {"vaelt://localhost/x", "null"},
      {"data:text/plain,x", "null"},
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.input);
    ASSERT_TRUE(url.has_value()) << c.input;
    const Origin origin = url->origin();
    EXPECT_EQ(origin.asciiSerialization(), c.serialization) << c.input;
    EXPECT_EQ(origin.isOpaque(), std::string_view(c.serialization) == "null") << c.input;
  }
  // 8443 is not https's default, so the tuple keeps it as a number.
  const auto tuple = Url::parse("https://a.example:8443/p")->origin();
  EXPECT_EQ(tuple.scheme(), "https");
  EXPECT_EQ(tuple.host(), "a.example");
  EXPECT_EQ(tuple.port(), 8443);
}

// Tuple origins compare by value, so a differently cased host and an explicit :443 still match.
TEST(UrlOrigin, OpaqueOriginsEqualOnlyThemselves) {
  const auto a = Url::parse("https://a.example/x")->origin();
  const auto sameTuple = Url::parse("https://A.example:443/y?z")->origin();
  const auto otherPort = Url::parse("https://a.example:8443/")->origin();
  EXPECT_EQ(a, sameTuple);
  EXPECT_NE(a, otherPort);

  // Each origin() call on a data URL is expected to give a distinct opaque origin. Only copies of
  // one result compare equal.
  const auto data = Url::parse("data:,x");
  const Origin first = data->origin();
  const Origin second = data->origin();
  // The copy is the point of the check, hence the lint suppression.
  const Origin copy = first;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_EQ(first, copy);
  EXPECT_NE(first, second);
  EXPECT_NE(first, a);
}

TEST(UrlDebugForm, ListsEveryComponentInOrderWithoutThePassword) {
  struct Case {
    const char* input;
    const char* form;
  };
  const Case cases[] = {
      {"vaelt://localhost/index.html",
       R"(Url { scheme: "vaelt", cannotBeABase: false, username: "", password: none, host: opaque "localhost", port: none, path: "/index.html", query: none, fragment: none })"},
      {"https://me:secret@b%C3%BCcher.de:8443/a?q=1#f",
       R"(Url { scheme: "https", cannotBeABase: false, username: "me", password: <redacted>, host: domain "xn--bcher-kva.de", port: 8443, path: "/a", query: "q=1", fragment: "f" })"},
      {"mailto:a\"b\\c@x?",
       R"(Url { scheme: "mailto", cannotBeABase: true, username: "", password: none, host: none, port: none, path: "a\"b\\c@x", query: "", fragment: none })"},
      {"file:///C:/x#",
       R"(Url { scheme: "file", cannotBeABase: false, username: "", password: none, host: empty "", port: none, path: "/C:/x", query: none, fragment: "" })"},
      {"http://10.0.0.1/",
       R"(Url { scheme: "http", cannotBeABase: false, username: "", password: none, host: ipv4 "10.0.0.1", port: none, path: "/", query: none, fragment: none })"},
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.input);
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->debugForm(), c.form) << c.input;
  }
}

}  // namespace
}  // namespace vaelt::url
