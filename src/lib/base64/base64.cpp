#include "lib/base64/base64.hpp"

namespace vaelt::base64 {

std::string DecodeError::text() const {
  switch (kind) {
    case Kind::InvalidSymbol:
      return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
    case Kind::InvalidLength:
      return "Invalid input length: " + std::to_string(length);
    case Kind::InvalidLastSymbol:
      return "Invalid last symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) +
             ".";
    case Kind::InvalidPadding:
      return "Invalid padding";
  }
  return "Invalid padding";
}

}  // namespace vaelt::base64
