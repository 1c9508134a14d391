/*
 * Checks that WindowUrl::classify turns http and https URLs into External, other absolute URLs
 * into CustomProtocol, and any text url::Url::parse rejects into App with the text unchanged. It
 * also checks how debugForm quotes an App path.
 */
#include "config/window_entry.hpp"

#include <gtest/gtest.h>

namespace vaelt::config {
namespace {

// Builds the expected form from the parser's normalised URL instead of spelling it out by hand.
std::string debugFormOfParsed(const char* kind, const char* text) {
  return std::string(kind) + "(" + url::Url::parse(text)->debugForm() + ")";
}

TEST(WindowUrl, ClassifiesAConfiguredText) {
  struct Case {
    const char* text;
    std::string debugForm;
  };
  const std::vector<Case> cases = {
      {"https://vaelt.jp/dashboard", debugFormOfParsed("External", "https://vaelt.jp/dashboard")},
      {"HTTP://Vaelt.JP", debugFormOfParsed("External", "http://vaelt.jp/")},
      {"vaelt://localhost/index.html",
       debugFormOfParsed("CustomProtocol", "vaelt://localhost/index.html")},
      {"mailto:someone@example.com",
       debugFormOfParsed("CustomProtocol", "mailto:someone@example.com")},
      {"file:///tmp/page.html", debugFormOfParsed("CustomProtocol", "file:///tmp/page.html")},
      // What does not parse as an absolute URL is a path of the assets.
      {"index.html", R"(App("index.html"))"},
      {"/sub/page.html", R"(App("/sub/page.html"))"},
      {"", R"(App(""))"},
      {"https://", R"(App("https://"))"},
      {"https://vaelt.jp:99999/", R"(App("https://vaelt.jp:99999/"))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WindowUrl::classify(c.text).debugForm(), c.debugForm) << c.text;
  }
}

TEST(WindowUrl, QuotesAnAppPathOnOneLine) {
  struct Case {
    const char* path;
    const char* debugForm;
  };
  const Case cases[] = {
      {R"(a "b".html)", R"(App("a \"b\".html"))"},
      {R"(dir\page.html)", R"(App("dir\\page.html"))"},
      {"two\nlines\t\x01", R"(App("two\nlines\t\u{1}"))"},
      {"ページ.html", R"(App("ページ.html"))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WindowUrl{WindowUrl::App{c.path}}.debugForm(), c.debugForm) << c.path;
  }
}

}  // namespace
}  // namespace vaelt::config
