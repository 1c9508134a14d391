// The update prompt, the program's only dialog: asks whether the offered
// version is to be installed now.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "desktop/dialog.hpp"

namespace vaelt::update {

inline constexpr std::string_view kPromptTitle = "アップデート";
inline constexpr std::string_view kAcceptLabel = "更新する";
inline constexpr std::string_view kDeclineLabel = "後で";

// The longest version the prompt shows whole, in characters. A longer one
// (a pre-release of thousands of characters fits in a manifest) would make
// the dialog wider than any screen and its text slow to lay out; it is shown
// cut, followed by "…". The offer keeps it whole.
inline constexpr std::size_t kShownVersionLength = 64;

// Two lines, no line feed at the end; the offered version as the check wrote
// it, cut when it is long.
std::string promptMessage(std::string_view version);

class UpdatePrompt {
 public:
  // An information dialog without an owner window, through `dialogs`, which
  // must outlive the prompt.
  UpdatePrompt(const desktop::Dialog& dialogs, std::string_view version);

  const desktop::MessageDialog& dialog() const { return dialog_; }

  // Shows the prompt and blocks until it ends: true only when "更新する"
  // ended it; an error when no answer could be had.
  std::expected<bool, std::string> showAndWait() const { return dialogs_->ask(dialog_); }

 private:
  const desktop::Dialog* dialogs_;
  desktop::MessageDialog dialog_;
};

}  // namespace vaelt::update
