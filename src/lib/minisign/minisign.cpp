#include "lib/minisign/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "lib/base64/base64.hpp"

namespace vaelt::minisign {
namespace {

constexpr std::size_t kKeyRecordSize = 42;
constexpr std::size_t kSignatureRecordSize = 74;
constexpr std::size_t kGlobalSignatureSize = 64;
constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";

static_assert(crypto_sign_PUBLICKEYBYTES == 32 && crypto_sign_BYTES == 64);
static_assert(crypto_generichash_BYTES_MAX == 64);

// The first `count` lines of `text`, or nothing when it has fewer. A line
// ends at LF, which is not part of it, nor is a CR just before that LF; the
// last line needs no LF (and then keeps any CR it ends with).
template <std::size_t count>
std::optional<std::array<std::string_view, count>> firstLines(std::string_view text) {
  std::array<std::string_view, count> lines;
  for (std::size_t i = 0; i < count; ++i) {
    if (text.empty()) return std::nullopt;
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      lines[i] = text;
      text = {};
      continue;
    }
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines[i] = line;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The bytes of a base64 line of exactly `size` decoded bytes.
template <std::size_t size>
std::optional<std::array<std::uint8_t, size>> decodeRecord(std::string_view line) {
  const auto bytes = base64::decode(line);
  if (!bytes || bytes->size() != size) return std::nullopt;
  std::array<std::uint8_t, size> record;
  std::copy(bytes->begin(), bytes->end(), record.begin());
  return record;
}

// libsodium picks its fastest implementations and seeds itself once; until
// that has succeeded nothing is verified.
bool sodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

bool verifyEd25519(const std::array<std::uint8_t, 64>& signature, const std::uint8_t* message,
                   std::size_t length, const std::array<std::uint8_t, 32>& key) {
  // libsodium refuses an S that is not below the group order, as well as
  // small-order points, so malleated signatures do not pass.
  return crypto_sign_verify_detached(signature.data(), message, length, key.data()) == 0;
}

}  // namespace

std::string_view describe(Error error) {
  switch (error) {
    case Error::InvalidEncoding:
      return "Invalid encoding in minisign data";
    case Error::VerificationFailed:
      return "The signature verification failed";
    case Error::UnexpectedAlgorithm:
      return "Unexpected signature algorithm";
    case Error::KeyIdMismatch:
      return "The signature was created with a different key than the one provided";
    case Error::UnsupportedAlgorithm:
      return "This signature algorithm is not supported by this implementation";
  }
  return "Invalid encoding in minisign data";
}

std::expected<PublicKey, Error> decodePublicKey(std::string_view keyFile) {
  const auto lines = firstLines<2>(keyFile);
  if (!lines) return std::unexpected(Error::InvalidEncoding);
  const auto record = decodeRecord<kKeyRecordSize>((*lines)[1]);
  if (!record) return std::unexpected(Error::InvalidEncoding);
  if ((*record)[0] != 'E' || ((*record)[1] != 'd' && (*record)[1] != 'D')) {
    return std::unexpected(Error::UnsupportedAlgorithm);
  }
  PublicKey key;
  std::copy_n(record->begin(), 2, key.algorithm.begin());
  std::copy_n(record->begin() + 2, 8, key.keyId.begin());
  std::copy_n(record->begin() + 10, 32, key.key.begin());
  return key;
}

std::expected<Signature, Error> decodeSignature(std::string_view signatureFile) {
  const auto lines = firstLines<4>(signatureFile);
  if (!lines) return std::unexpected(Error::InvalidEncoding);
  const auto record = decodeRecord<kSignatureRecordSize>((*lines)[1]);
  const auto global = decodeRecord<kGlobalSignatureSize>((*lines)[3]);
  const std::string_view commentLine = (*lines)[2];
  if (!record || !global || !commentLine.starts_with(kTrustedCommentPrefix)) {
    return std::unexpected(Error::InvalidEncoding);
  }
  Signature signature;
  std::copy_n(record->begin(), 2, signature.algorithm.begin());
  if (signature.algorithm[0] != 'E' ||
      (signature.algorithm[1] != 'd' && signature.algorithm[1] != 'D')) {
    return std::unexpected(Error::UnsupportedAlgorithm);
  }
  signature.prehashed = signature.algorithm[1] == 'D';
  std::copy_n(record->begin() + 2, 8, signature.keyId.begin());
  std::copy_n(record->begin() + 10, 64, signature.signatureBytes.begin());
  signature.trustedComment = commentLine.substr(kTrustedCommentPrefix.size());
  signature.globalSignature = *global;
  return signature;
}

std::expected<void, Error> verify(const PublicKey& key, const Signature& signature,
                                  std::span<const std::uint8_t> message) {
  // A foreign key is named as such before any work on the message.
  if (signature.keyId != key.keyId) return std::unexpected(Error::KeyIdMismatch);
  if (!sodiumReady()) return std::unexpected(Error::VerificationFailed);

  // An empty package may come as a null pointer; libsodium is handed a real one.
  static constexpr std::uint8_t kNothing = 0;
  const std::uint8_t* bytes = message.empty() ? &kNothing : message.data();
  std::size_t length = message.size();
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  if (signature.prehashed) {
    if (crypto_generichash(digest.data(), digest.size(), bytes, length, nullptr, 0) != 0) {
      return std::unexpected(Error::VerificationFailed);
    }
    bytes = digest.data();
    length = digest.size();
  }
  if (!verifyEd25519(signature.signatureBytes, bytes, length, key.key)) {
    return std::unexpected(Error::VerificationFailed);
  }

  std::vector<std::uint8_t> global(signature.signatureBytes.begin(),
                                   signature.signatureBytes.end());
  global.insert(global.end(), signature.trustedComment.begin(), signature.trustedComment.end());
  if (!verifyEd25519(signature.globalSignature, global.data(), global.size(), key.key)) {
    return std::unexpected(Error::VerificationFailed);
  }
  return {};
}

}  // namespace vaelt::minisign
