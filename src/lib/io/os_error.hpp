// Input/output errors as the program prints them.
#pragma once

#include <cerrno>
#include <expected>
#include <optional>
#include <string>

namespace vaelt::io {

// The system's message for an error number, in the user's language and in
// UTF-8 whatever the locale's character set, without trailing white space.
std::string osErrorMessage(int code);

// An input/output error: either one the operating system reported, with its
// error number, or one made with a message of its own; either may name the
// path it happened at.
class Error {
 public:
  static Error fromErrno(int code);
  static Error withMessage(std::string message);

  // The same error, naming `path`.
  Error atPath(std::string path) &&;

  std::optional<int> osCode() const { return code_; }
  const std::optional<std::string>& path() const { return path_; }

  // "{message} (os error {code})" for a system error, else the message; with
  // a path, then " at path " and the path between double quotes with every
  // backslash doubled.
  std::string text() const;

 private:
  Error(std::optional<int> code, std::string message) : code_(code), message_(std::move(message)) {}

  std::optional<int> code_;
  std::string message_;
  std::optional<std::string> path_;
};

// The failure of the system call that has just failed, as errno tells it,
// or the one whose error number `code` was kept.
std::unexpected<Error> osFailure(int code = errno);

}  // namespace vaelt::io
