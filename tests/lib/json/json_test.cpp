#include "lib/json/json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace vaelt::json {
namespace {

TEST(JsonParse, RejectsAKeyGivenTwiceInOneObjectAtAnyDepth) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: parses
  };
  const Case cases[] = {
      {R"({"a":1,"a":2})", "duplicate field `a`"},
      {R"({"outer":{"b":1,"c":2,"b":3}})", "duplicate field `b`"},
      {R"([{"x":1},{"x":2,"y":[{"z":0,"z":0}]}])", "duplicate field `z`"},
      // The same key in sibling or nested objects is no repetition.
      {R"({"a":{"a":{"a":1}},"b":{"a":2}})", nullptr},
      {R"([{"k":1},{"k":2}])", nullptr},
      // Keys that differ only in case or by a prefix are different keys.
      {R"({"installMode":1,"installmode":2,"install":3})", nullptr},
  };
  for (const auto& c : cases) {
    const auto parsed = parse(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().text();
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.text;
      EXPECT_EQ(parsed.error().text(), c.error) << c.text;
    }
  }
}

// Writes each part as a word, so a test can see what a reader was told.
class Transcript final : public Events {
 public:
  explicit Transcript(std::size_t stopAfter = SIZE_MAX) : stopAfter_(stopAfter) {}

  bool scalar(Value&& value) override { return add(value.dump()); }
  bool beginObject() override { return add("{"); }
  bool key(std::string_view key) override { return add(std::string(key) + ":"); }
  bool endObject() override { return add("}"); }
  bool beginArray() override { return add("["); }
  bool endArray() override { return add("]"); }

  std::string words;

 private:
  bool add(const std::string& word) {
    words += words.empty() ? word : " " + word;
    return ++told_ < stopAfter_;
  }
  std::size_t stopAfter_;
  std::size_t told_ = 0;
};

TEST(JsonRead, TellsThePartsInTheOrderOfTheTextAndStopsWhenAskedTo) {
  Transcript all;
  ASSERT_TRUE(read(R"({"b":[1,-2,2.5,"x\"y",null,true],"a":{},"b":[]})", all));
  // Keys come as written, repeated ones included: what they mean is the
  // receiver's business.
  EXPECT_EQ(all.words, R"({ b: [ 1 -2 2.5 "x\"y" null true ] a: { } b: [ ] })");

  Transcript stopping(3);
  const auto stopped = read(R"({"a":[1,2,3]})", stopping);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "");
  EXPECT_EQ(stopping.words, "{ a: [");
}

TEST(JsonRead, NestingDeeperThanTheLimitIsNoDocument) {
  const auto arrays = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  const auto objects = [](std::size_t depth) {
    std::string text;
    for (std::size_t i = 1; i < depth; ++i) text += R"({"a":)";
    text += "{}";
    return text + std::string(depth - 1, '}');
  };
  std::string shallow = "[";
  for (int i = 0; i < 10'000; ++i) shallow += "[{}],";
  shallow += "[]]";
  struct Case {
    std::string name;
    std::string text;
    bool read;
  };
  const Case cases[] = {
      {"arrays at the limit", arrays(kMaxDepth), true},
      {"arrays past it", arrays(kMaxDepth + 1), false},
      {"objects at the limit", objects(kMaxDepth), true},
      {"objects past it", objects(kMaxDepth + 1), false},
      {"both kinds at the limit", R"({"a":)" + arrays(kMaxDepth - 1) + "}", true},
      {"both kinds past it", R"({"a":)" + arrays(kMaxDepth) + "}", false},
      {"far past it, never closed", std::string(100'000, '['), false},
      // Depth is what is open at once, not how many containers there are.
      {"many shallow ones", shallow, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Transcript events;
    const auto streamed = read(c.text, events);
    const auto parsed = parse(c.text);
    ASSERT_EQ(streamed.has_value(), c.read);
    ASSERT_EQ(parsed.has_value(), c.read);
    if (!c.read) {
      EXPECT_EQ(streamed.error().text(), "nesting deeper than 128 levels");
      EXPECT_EQ(parsed.error().text(), "nesting deeper than 128 levels");
    }
  }
}

TEST(JsonParse, SyntaxErrorsCarryTheirPosition) {
  struct Case {
    const char* text;
    std::size_t line, column;
  };
  const Case cases[] = {
      {"{\"a\":}", 1, 6},
      {"{\n  \"a\": 1,\n  \"b\" 2\n}", 3, 7},
      {"{\"é\": x}", 1, 7},  // columns count characters, not bytes
      {"", 1, 1},
  };
  for (const auto& c : cases) {
    const auto parsed = parse(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error().line, c.line) << c.text;
    EXPECT_EQ(parsed.error().column, c.column) << c.text;
    EXPECT_FALSE(parsed.error().message.empty());
    EXPECT_TRUE(parsed.error().text().ends_with(" at line " + std::to_string(c.line) + " column " +
                                                std::to_string(c.column)));
  }
}

// A NUL byte is text like any other: after the document it is trailing,
// wherever the document ends.
TEST(JsonRead, TheDocumentEndsAtTheLastByteOfTheText) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view text;
    std::size_t line, column;  // of the NUL
  };
  const Case cases[] = {
      {"123\0"sv, 1, 4},  // the JSON test suite's n_multidigit_number_then_00
      {"{\"version\":\"1.0.0\"}\0{\"anything\":1}"sv, 1, 20},
      {"[1]\n \0 ]"sv, 2, 2},
      {"12\0"
       "3"sv,
       1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    Transcript events;
    const auto streamed = read(c.text, events);
    const auto parsed = parse(c.text);
    ASSERT_FALSE(streamed.has_value());
    ASSERT_FALSE(parsed.has_value());
    const Error trailing{"trailing characters", c.line, c.column};
    EXPECT_EQ(streamed.error(), trailing);
    EXPECT_EQ(parsed.error(), trailing);
  }
  // Before the document is whole, a NUL is where it ends too soon; inside a
  // string, a control character that must be escaped.
  for (const std::string_view text : {"\0"sv, "{\"a\":\0}"sv, "[\"a\0\"]"sv}) {
    const auto parsed = parse(text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_NE(parsed.error().message, "trailing characters");
  }
}

TEST(JsonParse, ObjectsAreSortedInByteOrder) {
  const auto parsed = parse(R"({"b":0,"a-b":0,"a":0,"B":0,"é":0,"ab":0})");
  ASSERT_TRUE(parsed.has_value());
  std::string keys;
  for (const auto& [key, value] : parsed->items()) keys += key + " ";
  // A key that begins a longer key sorts first; bytes above 0x7F sort last.
  EXPECT_EQ(keys, "B a a-b ab b é ");
}

TEST(JsonMessages, HaveTheirFixedForms) {
  struct Case {
    Error error;
    const char* text;
  };
  const Case cases[] = {
      {missingField("pubkey"), "missing field `pubkey`"},
      {duplicateField("installMode"), "duplicate field `installMode`"},
      {unknownField("x", "`url` or `signature`"),
       "unknown field `x`, expected `url` or `signature`"},
      {unknownVariant("Quiet", "one of `passive`, `basicUi`, `quiet`"),
       "unknown variant `Quiet`, expected one of `passive`, `basicUi`, `quiet`"},
      {invalidType(Value("abc"), "a boolean"), "invalid type: string \"abc\", expected a boolean"},
      {invalidType(Value(5), "a string"), "invalid type: integer `5`, expected a string"},
      {invalidType(Value(-1.5), "a string"),
       "invalid type: floating point `-1.5`, expected a string"},
      {invalidType(Value(true), "a string"), "invalid type: boolean `true`, expected a string"},
      {invalidType(Value(nullptr), "a string"), "invalid type: null, expected a string"},
      {invalidType(Value::array(), "a string"), "invalid type: sequence, expected a string"},
      {invalidType(Value::object(), "a string"), "invalid type: map, expected a string"},
      {invalidValue(Value("x\"y"), "a URL"), "invalid value: string \"x\\\"y\", expected a URL"},
      // A URL's credentials never reach a line, whether it parses or not.
      {invalidValue(Value("https://user:pw-SECRET@pkg.test:99999/pkg/x.zip"),
                    "invalid port number"),
       "invalid value: string \"https://pkg.test:99999/pkg/x.zip\", expected invalid port number"},
      {invalidType(Value("https://user:pw-SECRET@pkg.test/x"), "a platform entry"),
       "invalid type: string \"https://pkg.test/x\", expected a platform entry"},
      {invalidLength(0, "one or more endpoints"),
       "invalid length 0, expected one or more endpoints"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(c.error.line, 0u);
  }
}

TEST(JsonField, FindsANameOrOneOfItsAliases) {
  const auto object = *parse(R"({"install-mode":"quiet","other":1,"both":1,"b-oth":2})");

  auto found = field(object, "installMode", {"install-mode"});
  ASSERT_TRUE(found.has_value());
  ASSERT_NE(*found, nullptr);
  EXPECT_EQ(**found, "quiet");

  found = field(object, "absent", {"also-absent"});
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, nullptr);

  found = field(object, "both", {"b-oth"});
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().text(), "duplicate field `both`");
}

}  // namespace
}  // namespace vaelt::json
