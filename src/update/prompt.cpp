#include "update/prompt.hpp"

namespace vaelt::update {

namespace {

// Where a version longer than kShownVersionLength characters is cut, at a
// character's start, so the ellipsis never splits one.
std::size_t cutAt(std::string_view version) {
  std::size_t characters = 0;
  for (std::size_t at = 0; at < version.size(); ++at) {
    const bool starts = (static_cast<unsigned char>(version[at]) & 0xC0) != 0x80;
    if (starts && characters++ == kShownVersionLength) return at;
  }
  return version.size();
}

// The version as the prompt shows it.
std::string shownVersion(std::string_view version) {
  const std::size_t cut = cutAt(version);
  if (cut == version.size()) return std::string(version);
  return std::string(version.substr(0, cut)) + "…";
}

}  // namespace

std::string promptMessage(std::string_view version) {
  return "新しいバージョン(" + shownVersion(version) +
         ")があります。今すぐ更新しますか?\n更新するとアプリが再起動します。";
}

UpdatePrompt::UpdatePrompt(const desktop::Dialog& dialogs, std::string_view version)
    : dialogs_(&dialogs),
      dialog_{.title = std::string(kPromptTitle),
              .message = promptMessage(version),
              .acceptLabel = std::string(kAcceptLabel),
              .cancelLabel = std::string(kDeclineLabel)} {}

}  // namespace vaelt::update
