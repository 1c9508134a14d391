#include "lib/io/os_error.hpp"

#include <cstring>

namespace vaelt::io {

std::string osErrorMessage(int code) {
  char buffer[256];
  // The GNU strerror_r may return a static text instead of filling the buffer.
  std::string message = ::strerror_r(code, buffer, sizeof buffer);
  const auto end = message.find_last_not_of(" \t\n\f\r");
  message.erase(end == std::string::npos ? 0 : end + 1);
  return message;
}

Error Error::fromErrno(int code) { return Error(code, osErrorMessage(code)); }

Error Error::withMessage(std::string message) { return Error(std::nullopt, std::move(message)); }

Error Error::atPath(std::string path) && {
  path_ = std::move(path);
  return std::move(*this);
}

std::string Error::text() const {
  std::string text = message_;
  if (code_) text += " (os error " + std::to_string(*code_) + ")";
  if (path_) {
    text += " at path \"";
    for (const char c : *path_) {
      if (c == '\\') text += '\\';
      text += c;
    }
    text += '"';
  }
  return text;
}

}  // namespace vaelt::io
