// Host parsing and serialisation (https://url.spec.whatwg.org/#hosts).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "lib/url/url.hpp"

namespace vaelt::url {

// Parses the host text of a URL (a valid UTF-8 byte string) and appends its
// serialisation to `out` (IPv6 in brackets). `special` selects the host parser
// of special schemes; other schemes get an opaque host. On failure `out` may
// hold a partial serialisation.
std::expected<HostKind, ParseError> appendHost(std::string_view input, bool special,
                                               std::string& out);

// The IPv4 parser: dotted forms with one to four parts, each
// decimal, octal ("0" prefix) or hexadecimal ("0x" prefix).
std::optional<std::uint32_t> parseIpv4(std::string_view input);

// The IPv6 parser, without the brackets.
std::optional<std::array<std::uint16_t, 8>> parseIpv6(std::string_view input);

void appendIpv4(std::string& out, std::uint32_t address);
// The compressed form: lower-case hex, the first longest run of two or more
// zero pieces written "::". No brackets.
void appendIpv6(std::string& out, const std::array<std::uint16_t, 8>& address);

}  // namespace vaelt::url
