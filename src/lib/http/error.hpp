// The HTTP client's failures, one category each, with the request's address
// where the failure belongs to a request and libcurl's cause where there is
// one.
#pragma once

#include <optional>
#include <string>

namespace vaelt::http {

struct Error {
  enum class Kind {
    Builder,      // "builder error": the client or the request could not be set up
    Request,      // "error sending request"
    Redirect,     // "error following redirect"
    Status,       // "HTTP status client error" / "HTTP status server error"
    Body,         // "request or response body error"
    Decode,       // "error decoding response body"
    Upgrade,      // "error upgrading connection"
  };

  Kind kind = Kind::Request;
  std::optional<std::string> url;  // the request's full address, credentials removed
  int status = 0;                  // Status only
  // What libcurl said went wrong (its CURLcode), for logs and tests; 0 where
  // the client's own rules failed the request. The text leaves it out.
  int cause = 0;
  // Where libcurl itself could not be loaded (a Builder error), the cause in
  // the loader's words: the library that is missing, or the function it
  // lacks. Empty otherwise; the text leaves it out as well.
  std::string loadFailure = {};

  // The category's text, then " for url ({url})" when there is an address,
  // shown without the user name and password it may hold.
  std::string text() const;

  friend bool operator==(const Error&, const Error&) = default;
};

// The standard reason phrase of a status code ("Not Found"), or empty when
// the code has none.
std::string_view reasonPhrase(int status);

}  // namespace vaelt::http
