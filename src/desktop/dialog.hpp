// The dialog facility: a question with two answers, asked from any thread
// but the main one.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vaelt::desktop {

inline constexpr std::string_view kDialogFacilityName = "dialog";

struct MessageDialog {
  std::string title;
  std::string message;
  std::string acceptLabel;
  std::string cancelLabel;
};

class Dialog {
 public:
  virtual ~Dialog() = default;

  // Shows an information dialog without an owner window and blocks the
  // calling thread until it is answered: true only when the button labelled
  // `acceptLabel` ended it. When no answer can be delivered (the dialog could
  // not be shown, the shell went away) the result is an error, not false.
  virtual std::expected<bool, std::string> ask(const MessageDialog& dialog) const = 0;
};

}  // namespace vaelt::desktop
