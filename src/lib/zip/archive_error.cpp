/*
 * Turns an archive error into its display line.
 */
#include "lib/zip/archive_error.hpp"

namespace vaelt::zip {

std::string ArchiveError::text() const {
  switch (kind) {
    case Kind::Io:
      return "i/o error";
    case Kind::Invalid:
      return "invalid Zip archive: " + reason;
    case Kind::Unsupported:
      return "unsupported Zip archive: " + reason;
    case Kind::FileNotFound:
      return "specified file not found in archive";
    case Kind::InvalidPassword:
      return "provided password is incorrect";
  }
  // Reached only for a kind value outside the named ones; the reason alone is then shown.
  return reason;
}

}  // namespace vaelt::zip
