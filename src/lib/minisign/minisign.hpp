// Minisign public keys and signatures: decoding the two file formats and
// verifying Ed25519 signatures over raw bytes or their BLAKE2b-512 digest,
// with the global signature over the signature and its trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace vaelt::minisign {

enum class Error {
  InvalidEncoding,        // "Invalid encoding in minisign data"
  VerificationFailed,     // "The signature verification failed"
  UnexpectedAlgorithm,    // "Unexpected signature algorithm"
  KeyIdMismatch,          // "The signature was created with a different key than the one provided"
  UnsupportedAlgorithm,   // "This signature algorithm is not supported by this implementation"
};

std::string_view describe(Error error);

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  std::array<std::uint8_t, 2> algorithm{};
  KeyId keyId{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  std::array<std::uint8_t, 2> algorithm{};
  KeyId keyId{};
  std::array<std::uint8_t, 64> signatureBytes{};
  std::string trustedComment;
  std::array<std::uint8_t, 64> globalSignature{};
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 digest
};

// Lines end at LF, a CR just before it dropped. Line 1 is a free comment,
// line 2 the base64 of the 42-byte key record; later lines are ignored.
std::expected<PublicKey, Error> decodePublicKey(std::string_view keyFile);

// Line 1 a free comment, line 2 the base64 of the 74-byte signature record,
// line 3 "trusted comment: " and the comment, line 4 the base64 of the
// global signature; later lines are ignored.
std::expected<Signature, Error> decodeSignature(std::string_view signatureFile);

// Key id first, then the signature over `message` (or its digest), then the
// global signature.
std::expected<void, Error> verify(const PublicKey& key, const Signature& signature,
                                  std::span<const std::uint8_t> message);

}  // namespace vaelt::minisign
