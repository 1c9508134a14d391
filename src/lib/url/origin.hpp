// Origins (https://html.spec.whatwg.org/multipage/browsers.html#concept-origin):
// what a URL's security boundary is, compared and written as an ASCII
// serialisation. Url::origin() gives a URL's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vaelt::url {

// A tuple origin (scheme, host, port) or an opaque origin. An opaque origin is
// equal only to itself and its copies, never to another opaque origin, even one
// made from the same URL.
class Origin {
 public:
  static Origin makeOpaque();
  static Origin makeTuple(std::string_view scheme, std::string_view host,
                          std::optional<std::uint16_t> port);

  bool isOpaque() const { return opaqueId_ != 0; }
  std::string_view scheme() const { return scheme_; }
  std::string_view host() const { return host_; }
  std::optional<std::uint16_t> port() const { return port_; }

  // "scheme://host[:port]", or "null" for an opaque origin.
  std::string asciiSerialization() const;

  friend bool operator==(const Origin& a, const Origin& b);

 private:
  Origin() = default;

  std::uint64_t opaqueId_ = 0;  // 0 for a tuple origin
  std::string scheme_;
  std::string host_;
  std::optional<std::uint16_t> port_;
};

}  // namespace vaelt::url
