// The tests' certificate authority, made by the build into the build tree,
// and the certificates the loopback server presents. A test process trusts
// the authority only after trustTestAuthority(); the product never does.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/https/server.hpp"

namespace vaelt::testing_support::https {

// The file the system's TLS clients (libcurl, the curl tool) read their
// trusted authorities from.
inline constexpr std::string_view kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

enum class Identity {
  // Signed by the test authority for localhost, vaelt.localhost,
  // *.vaelt.localhost, download.vaelt.localhost, 127.0.0.1 and ::1.
  Localhost,
  // Signed by the test authority for other-host.example only.
  OtherHost,
  // For localhost and 127.0.0.1, signed by itself: nobody trusts it.
  SelfSigned,
};

TlsIdentity identity(Identity which);
std::filesystem::path authorityCertificate();
// The system's bundle followed by the test authority.
std::filesystem::path trustBundle();

// Makes this process, and every process it starts from now on, trust the
// test authority beside the system's: it moves the process into a mount
// namespace of its own and mounts trustBundle() over kSystemBundle there.
// Needs root, and must run before the process starts a thread (only the
// calling thread would move); it fails, saying why, otherwise.
std::expected<void, std::string> trustTestAuthority();

}  // namespace vaelt::testing_support::https
