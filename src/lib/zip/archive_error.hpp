// The zip reader's error.
#pragma once

#include <string>

namespace vaelt::zip {

// What the zip reader reports.
struct ArchiveError {
  enum class Kind { Io, Invalid, Unsupported, FileNotFound, InvalidPassword };
  Kind kind = Kind::Invalid;
  std::string reason;  // Invalid and Unsupported only
  // Io only: the errno value of the call that failed, for logs and tests; 0
  // when the reader itself reported the failure.
  int osError = 0;

  // "i/o error", "invalid Zip archive: {reason}", "unsupported Zip archive:
  // {reason}", "specified file not found in archive" or "provided password is
  // incorrect".
  std::string text() const;

  friend bool operator==(const ArchiveError&, const ArchiveError&) = default;
};

}  // namespace vaelt::zip
