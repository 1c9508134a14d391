/*
 * Makes a recorder program the default handler for URL schemes in the given user folders. It
 * writes a hidden desktop entry under dataHome/applications whose Exec line runs the recorder with
 * the record file and the address (%u). It also writes a mimeapps.list in configHome that points
 * each scheme at that entry. quoteExecArgument quotes the two paths for the Exec line, and records
 * and waitForRecords read the record file back one line at a time.
 */
#include "e2e/support/default_handler.hpp"

#include <fstream>
#include <sstream>
#include <thread>

#include "e2e/support/process.hpp"

namespace vaelt::e2e {

std::filesystem::path recorderProgram() { return VAELT_E2E_RECORDER; }

// Example: /a b$c becomes "/a b\$c" after the first pass, then "/a b\\$c" once its backslash is
// doubled; 50% becomes "50%%".
std::string quoteExecArgument(std::string_view text) {
  // Inside double quotes, `"`, backquote, `$` and backslash take a backslash
  // and a percent sign doubles;
  // the whole value is then a string value, whose backslashes double again.
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';  // a literal percent sign among field codes
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

std::expected<RecordingHandler, std::string> RecordingHandler::install(
    const UserFolders& folders, std::filesystem::path recordFile,
    const std::vector<std::string>& extraSchemes) {
  // These five schemes are always included; extra schemes are added after them, and a repeat would
  // be listed twice.
  std::vector<std::string> schemes = {"http", "https", "mailto", "tel", "ftp"};
  schemes.insert(schemes.end(), extraSchemes.begin(), extraSchemes.end());

  auto applications = folders.dataHome() / "applications";
  std::error_code error;
  // An existing folder is not an error here.
  std::filesystem::create_directories(applications, error);
  if (error)
    return std::unexpected("cannot make " + applications.string() + ": " + error.message());

  std::string mimeTypes;
  std::string defaults;
  for (const auto& scheme : schemes) {
    mimeTypes += "x-scheme-handler/" + scheme + ";";
    // Each scheme maps to the recorder's entry; the same lines fill both sections of mimeapps.list
    // below.
    defaults += "x-scheme-handler/" + scheme + "=" + std::string(kDesktopId) + "\n";
  }
  {
    std::ofstream entry(applications / kDesktopId);
    entry << "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=Address recorder\n"
             "NoDisplay=true\n"
             "Exec="
          << quoteExecArgument(recorderProgram().string()) << " "
          << quoteExecArgument(recordFile.string())
          << " %u\n"
             "MimeType="
          << mimeTypes << "\n";
    if (!entry) return std::unexpected("cannot write the recorder's desktop entry");
  }
  {
    std::ofstream list(folders.configHome() / "mimeapps.list");
    list << "[Default Applications]\n" << defaults << "\n[Added Associations]\n" << defaults;
    if (!list) return std::unexpected("cannot write mimeapps.list");
  }
  // The returned handler knows only the record file; the entry and list stay on disk.
  return RecordingHandler(std::move(recordFile));
}

std::vector<std::string> RecordingHandler::records() const {
  std::vector<std::string> lines;
  std::istringstream text(readFile(recordFile_));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// Succeeds once at least count lines exist, and returns every line, which can be more than count.
// Polls every 20 ms, and on timeout the error lists the lines seen so far.
std::expected<std::vector<std::string>, std::string> RecordingHandler::waitForRecords(
    std::size_t count, std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto lines = records();
    if (lines.size() >= count) return lines;
    if (std::chrono::steady_clock::now() >= deadline) {
      std::string seen;
      for (const auto& line : lines) seen += "\n  " + line;
      return std::unexpected("the default handler recorded " + std::to_string(lines.size()) +
                             " of " + std::to_string(count) + " addresses" + seen);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace vaelt::e2e
