#include "lib/minisign/minisign.hpp"

namespace vaelt::minisign {

std::string_view describe(Error error) {
  switch (error) {
    case Error::InvalidEncoding:
      return "Invalid encoding in minisign data";
    case Error::VerificationFailed:
      return "The signature verification failed";
    case Error::UnexpectedAlgorithm:
      return "Unexpected signature algorithm";
    case Error::KeyIdMismatch:
      return "The signature was created with a different key than the one provided";
    case Error::UnsupportedAlgorithm:
      return "This signature algorithm is not supported by this implementation";
  }
  return "Invalid encoding in minisign data";
}

}  // namespace vaelt::minisign
