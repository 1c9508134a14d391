// Runs URL conformance case files: each argument names a file (default: the
// copies of urltestdata.json and toascii.json in data/ beside this file). A
// file is a JSON array of comment strings and cases, each either a parsing
// case (input, base, then the expected API fields or "failure": true) or a
// domain case (input and the expected ASCII host, or null for failure). A
// missing file fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lib/url/url_fields.hpp"

namespace vaelt::url {
namespace {

constexpr const char* kFields[] = {"href",     "origin", "protocol", "username", "password", "host",
                                   "hostname", "port",   "pathname", "search",   "hash"};

std::string describeCase(const nlohmann::json& c) {
  std::string text = "input " + c["input"].dump();
  if (c.contains("base")) text += " base " + c["base"].dump();
  return text;
}

void runParsingCase(const nlohmann::json& c) {
  const std::string input = c["input"];
  std::string base;
  const bool hasBase = c.contains("base") && c["base"].is_string();
  if (hasBase) base = c["base"];
  const auto actual = testing::parseToFields(input, hasBase ? &base : nullptr);
  if (c.value("failure", false)) {
    EXPECT_TRUE(actual.contains("failure")) << describeCase(c) << " parsed as " << actual.dump();
    return;
  }
  ASSERT_FALSE(actual.contains("failure")) << describeCase(c) << " failed to parse";
  for (const char* field : kFields) {
    if (!c.contains(field)) continue;  // some cases leave the origin out
    EXPECT_EQ(actual[field], c[field]) << describeCase(c) << ", field " << field;
  }
}

// A domain case is checked the way a browser meets it: as the host of an
// https URL.
void runDomainCase(const nlohmann::json& c) {
  const std::string input = c["input"];
  const auto url = Url::parse("https://" + input + "/x");
  if (c["output"].is_null()) {
    EXPECT_FALSE(url.has_value()) << describeCase(c) << " gave host " << url->host();
    return;
  }
  ASSERT_TRUE(url.has_value()) << describeCase(c) << ": " << describe(url.error());
  EXPECT_EQ(url->host(), c["output"].get<std::string>()) << describeCase(c);
  EXPECT_EQ(url->hostname(), c["output"].get<std::string>()) << describeCase(c);
  EXPECT_EQ(url->pathname(), "/x") << describeCase(c);
}

class CaseFile : public ::testing::Test {
 public:
  explicit CaseFile(std::filesystem::path path) : path_(std::move(path)) {}

  void TestBody() override {
    std::ifstream in(path_);
    ASSERT_TRUE(in) << "missing case file " << path_;
    const auto cases = nlohmann::json::parse(in);
    ASSERT_TRUE(cases.is_array()) << path_;
    std::size_t run = 0;
    for (const auto& c : cases) {
      if (!c.is_object()) continue;
      ++run;
      if (c.contains("output")) {
        runDomainCase(c);
      } else {
        runParsingCase(c);
      }
    }
    EXPECT_GT(run, 0u) << path_ << " holds no case";
    RecordProperty("cases", static_cast<int>(run));
  }

 private:
  std::filesystem::path path_;
};

std::string testName(const std::filesystem::path& path) {
  std::string name;
  for (const char c : path.stem().string())
    name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return name;
}

}  // namespace
}  // namespace vaelt::url

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::vector<std::filesystem::path> files(argv + 1, argv + argc);
  if (files.empty()) {
    const std::filesystem::path dir = VAELT_SOURCE_DIR "/tests/lib/url/data";
    files = {dir / "urltestdata.json", dir / "toascii.json"};
  }
  for (const auto& file : files) {
    ::testing::RegisterTest(
        "UrlConformance", vaelt::url::testName(file).c_str(), nullptr, file.string().c_str(),
        __FILE__, __LINE__,
        [file]() -> ::testing::Test* { return new vaelt::url::CaseFile(file); });
  }
  return RUN_ALL_TESTS();
}
