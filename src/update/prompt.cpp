#include "update/prompt.hpp"

namespace vaelt::update {

std::string promptMessage(std::string_view version) {
  return "新しいバージョン(" + std::string(version) +
         ")があります。今すぐ更新しますか?\n更新するとアプリが再起動します。";
}

UpdatePrompt::UpdatePrompt(const desktop::Dialog& dialogs, std::string_view version)
    : dialogs_(&dialogs),
      dialog_{.title = std::string(kPromptTitle),
              .message = promptMessage(version),
              .acceptLabel = std::string(kAcceptLabel),
              .cancelLabel = std::string(kDeclineLabel)} {}

}  // namespace vaelt::update
