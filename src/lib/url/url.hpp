// URLs parsed and serialised by the WHATWG URL Standard (https://url.spec.whatwg.org/):
// the basic URL parser with an optional base, the components, the API's accessor
// forms and a URL's origin.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "lib/url/origin.hpp"

namespace vaelt::url {

enum class ParseError : std::uint8_t {
  EmptyHost,
  IdnaError,
  InvalidPort,
  InvalidIpv4Address,
  InvalidIpv6Address,
  InvalidDomainCharacter,
  RelativeUrlWithoutBase,
  RelativeUrlWithCannotBeABaseBase,
  SetHostOnCannotBeABaseUrl,
  Overflow,
};

// The error's display text ("empty host", "invalid port number", ...).
std::string_view describe(ParseError error);

enum class HostKind : std::uint8_t {
  None,    // no host at all ("mailto:x", "non-special:/p")
  Domain,  // an ASCII domain ("example.com", "xn--bcher-kva.de")
  Ipv4,
  Ipv6,
  Opaque,  // the host of a non-special URL, percent-encoded as written
  Empty,   // present but empty ("file:///p", "non-special:///p")
};

// A parsed URL: its serialisation in one buffer and the offsets of the
// components within it. Copying a Url copies one string.
class Url {
 public:
  // Parses `input` (UTF-8; invalid sequences count as U+FFFD) against an
  // optional base URL.
  static std::expected<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);

  std::string_view href() const { return href_; }
  std::string_view scheme() const { return slice(0, schemeEnd_); }
  std::string_view protocol() const { return slice(0, schemeEnd_ + 1); }
  std::string_view username() const { return slice(usernameStart_, usernameEnd_); }
  std::string_view password() const { return slice(passwordStart_, passwordEnd_); }

  // Whether the host is non-null; an empty host ("file:///") counts.
  bool hasHost() const { return hostKind_ != HostKind::None; }
  HostKind hostKind() const { return hostKind_; }
  // The serialised host without the port: "" when there is none; an IPv6
  // address keeps its brackets.
  std::string_view hostname() const { return slice(hostStart_, hostEnd_); }
  // The hostname followed by ":port" when there is a port.
  std::string_view host() const {
    return slice(hostStart_, port_ != kAbsent ? pathStart_ : hostEnd_);
  }
  std::optional<std::uint16_t> port() const;

  std::string_view pathname() const { return slice(pathStart_, queryOrFragmentStart()); }
  std::optional<std::string_view> query() const;     // without '?'
  std::string_view search() const;                   // "" or "?..."
  std::optional<std::string_view> fragment() const;  // without '#'
  std::string_view hash() const;                     // "" or "#..."

  // A cannot-be-a-base URL ("mailto:a@b", "javascript:x"): its path is one
  // opaque string and it cannot serve as a base for relative input.
  bool hasOpaquePath() const { return opaquePath_; }

  Origin origin() const;

  // Every component in order: scheme, cannot-be-a-base flag, username, password
  // (only whether there is one; its value is a secret and stays out of messages),
  // host with its kind, port, path, query, fragment. Strings are quoted with
  // backslash escapes; absent values read "none".
  std::string debugForm() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class Builder;
  Url() = default;

  static constexpr std::uint32_t kAbsent = UINT32_MAX;

  std::string_view slice(std::uint32_t from, std::uint32_t to) const {
    return std::string_view(href_).substr(from, to - from);
  }
  std::uint32_t queryOrFragmentStart() const;
  std::uint32_t end() const { return static_cast<std::uint32_t>(href_.size()); }

  std::string href_;
  std::uint32_t schemeEnd_ = 0;  // the ':' after the scheme
  std::uint32_t usernameStart_ = 0;
  std::uint32_t usernameEnd_ = 0;
  std::uint32_t passwordStart_ = 0;
  std::uint32_t passwordEnd_ = 0;
  std::uint32_t hostStart_ = 0;
  std::uint32_t hostEnd_ = 0;
  std::uint32_t pathStart_ = 0;            // after any "/." that keeps "//" from reading as a host
  std::uint32_t queryStart_ = kAbsent;     // the '?', or kAbsent
  std::uint32_t fragmentStart_ = kAbsent;  // the '#', or kAbsent
  std::uint32_t port_ = kAbsent;
  HostKind hostKind_ = HostKind::None;
  bool opaquePath_ = false;
};

}  // namespace vaelt::url
