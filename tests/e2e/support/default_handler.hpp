// A default handler that records: in a test's user folders, a desktop entry
// whose program appends each address it is opened with to a file, set as the
// default for the schemes a program hands over. What the program would have
// shown in the user's browser or mail client is then a line in that file.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/support/session.hpp"

namespace vaelt::e2e {

class RecordingHandler {
 public:
  static constexpr std::string_view kDesktopId = "vaelt-e2e-recorder.desktop";

  // Writes XDG_CONFIG_HOME/mimeapps.list and
  // XDG_DATA_HOME/applications/vaelt-e2e-recorder.desktop for http, https,
  // mailto, tel, ftp and `extraSchemes`; records go to `recordFile`.
  static std::expected<RecordingHandler, std::string> install(
      const UserFolders& folders, std::filesystem::path recordFile,
      const std::vector<std::string>& extraSchemes = {});

  const std::filesystem::path& recordFile() const { return recordFile_; }
  // The addresses recorded so far, in order.
  std::vector<std::string> records() const;
  // Waits until at least `count` addresses are recorded; gives them all.
  std::expected<std::vector<std::string>, std::string> waitForRecords(
      std::size_t count, std::chrono::milliseconds limit) const;

 private:
  explicit RecordingHandler(std::filesystem::path recordFile)
      : recordFile_(std::move(recordFile)) {}
  std::filesystem::path recordFile_;
};

// The recorder's program (built next to this library).
std::filesystem::path recorderProgram();

// `text` as one argument of a desktop entry's Exec key: quoted, with the
// characters that quoting reserves escaped, and the escape itself doubled as
// the key's string value requires.
std::string quoteExecArgument(std::string_view text);

}  // namespace vaelt::e2e
