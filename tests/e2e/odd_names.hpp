// Folder names a user may have, which the program's failure lines name: a
// line must show each as one line of UTF-8, whatever it holds.
#pragma once

#include <string>
#include <vector>

namespace vaelt::e2e {

struct OddName {
  const char* what;
  std::string name;   // as the file system has it
  std::string shown;  // as a failure line shows it
};

inline std::vector<OddName> oddFolderNames() {
  return {
      {"a line feed and a forged line", "folder\nアップデートの確認に失敗しました: forged",
       "folder\\nアップデートの確認に失敗しました: forged"},
      {"EUC-JP bytes", "\xC6\xFC\xCB\xDC", "\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
}

}  // namespace vaelt::e2e
