#include "update/prompt.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "test_shell.hpp"

namespace vaelt::update {
namespace {

TEST(UpdatePrompt, TheMessageNamesTheOfferedVersionInTwoLines) {
  const std::pair<const char*, const char*> cases[] = {
      {"1.4.0",
       "新しいバージョン(1.4.0)があります。今すぐ更新しますか?\n"
       "更新するとアプリが再起動します。"},
      {"1.2.3-beta.1",
       "新しいバージョン(1.2.3-beta.1)があります。今すぐ更新しますか?\n"
       "更新するとアプリが再起動します。"},
      {"2.0.0+build.5",
       "新しいバージョン(2.0.0+build.5)があります。今すぐ更新しますか?\n"
       "更新するとアプリが再起動します。"},
  };
  for (const auto& [version, message] : cases) EXPECT_EQ(promptMessage(version), message);
  // ASCII parentheses and question mark, ideographic full stops, no final
  // line feed.
  const std::string message = promptMessage("1.4.0");
  EXPECT_EQ(message.find("\xEF\xBC"), std::string::npos);  // no full-width forms U+FF01..U+FF3F
  EXPECT_EQ(message.find("\xE3\x80\x82"), message.find(")") + 1 + std::string("があります").size());
  EXPECT_FALSE(message.ends_with('\n'));
}

std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// A version longer than the prompt shows whole (a manifest may hold one of
// megabytes) is shown cut with an ellipsis; the offer keeps it whole. The
// length is counted in characters, and the cut falls between two of them.
TEST(UpdatePrompt, ALongVersionIsShownCutWithAnEllipsis) {
  const std::string whole = "1.4.0-" + std::string(kShownVersionLength - 6, 'a');
  const std::string cut = whole + "…";
  // Two bytes each: the whole version is twice as long in bytes.
  const std::string wholeTwoByte = "1.4.0-" + repeated("é", kShownVersionLength - 6);
  // Its last character of four bytes starts one byte before a cut by bytes.
  const std::string wholeFourByteLast =
      "1.4.0-" + std::string(kShownVersionLength - 7, 'a') + "\U0001F600";
  const std::pair<std::string, std::string> cases[] = {
      {whole, whole},
      {whole + "b", cut},
      {"1.4.0-" + std::string(20'000, 'a'), "1.4.0-" + std::string(kShownVersionLength - 6, 'a') + "…"},
      {whole + std::string(2'000'000, 'b'), cut},
      {wholeTwoByte, wholeTwoByte},
      {wholeTwoByte + "ü", wholeTwoByte + "…"},
      {wholeFourByteLast + "b", wholeFourByteLast + "…"},
      {whole + "漢字", cut},
  };
  for (const auto& [version, shown] : cases) {
    EXPECT_EQ(promptMessage(version), "新しいバージョン(" + shown +
                                          ")があります。今すぐ更新しますか?\n"
                                          "更新するとアプリが再起動します。");
  }
}

TEST(UpdatePrompt, AsksTheDialogFacilityWithTitleAndTwoButtonsAndPassesItsAnswerOn) {
  const std::expected<bool, std::string> answers[] = {
      true, false, std::unexpected("the dialog ended without an answer")};
  for (const auto& answer : answers) {
    testing::AnsweringDialog dialogs(answer);
    const UpdatePrompt prompt(dialogs, "1.4.0");
    EXPECT_EQ(prompt.showAndWait(), answer);
    const auto asked = dialogs.asked();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "アップデート");
    EXPECT_EQ(asked[0].message, promptMessage("1.4.0"));
    EXPECT_EQ(asked[0].acceptLabel, "更新する");
    EXPECT_EQ(asked[0].cancelLabel, "後で");
  }
}

}  // namespace
}  // namespace vaelt::update
