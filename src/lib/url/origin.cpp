/*
 * Builds origins through two factories: makeOpaque gives each call a fresh nonzero id, and
 * makeTuple keeps scheme, host and port with id 0. Serialisation and equality both branch on that
 * id first.
 */
#include "lib/url/origin.hpp"

#include <atomic>

namespace vaelt::url {
namespace {

// Each opaque origin takes a number of its own, which its copies share.
std::uint64_t nextOpaqueId() {
  static std::atomic<std::uint64_t> counter{0};
  // Pre-increment makes the first id 1, so no opaque origin gets 0, the tuple marker.
  return ++counter;
}

}  // namespace

Origin Origin::makeOpaque() {
  Origin origin;
  origin.opaqueId_ = nextOpaqueId();
  return origin;
}

Origin Origin::makeTuple(std::string_view scheme, std::string_view host,
                         std::optional<std::uint16_t> port) {
  Origin origin;
  origin.scheme_.assign(scheme);
  origin.host_.assign(host);
  origin.port_ = port;
  return origin;
}

std::string Origin::asciiSerialization() const {
  if (isOpaque()) return "null";
  std::string out = scheme_ + "://" + host_;
  if (port_) out += ":" + std::to_string(*port_);
  return out;
}

bool operator==(const Origin& a, const Origin& b) {
  // A tuple origin's id is 0, so it never equals an opaque one.
  if (a.isOpaque() || b.isOpaque()) return a.opaqueId_ == b.opaqueId_;
  return a.scheme_ == b.scheme_ && a.host_ == b.host_ && a.port_ == b.port_;
}

}  // namespace vaelt::url
