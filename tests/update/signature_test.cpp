/*
 * Checks package verification, the signed-version rule and the strict base64-to-text step against
 * signatures the minisign tool makes with the build's test keys. The fixture writes two packages
 * to a folder made once per suite, signs them on demand with the chosen comment, format, key and
 * file, and returns the base64 a manifest would carry. Each case compares the error's text, an
 * empty string meaning a pass, so a change to any message or to the order of checks shows up here.
 */
#include "update/signature.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "lib/base64/base64.hpp"
#include "support/files.hpp"
#include "support/keys/minisign_tool.hpp"

namespace vaelt::update {
namespace {

using testing_support::readFile;
using testing_support::TempDir;

// A view of the string's bytes without a copy; the string must outlive the span.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string decoded(std::string_view base64Text) {
  const auto bytes = base64::decode(base64Text);
  // An empty string on failure, which the tests use only on texts they built themselves.
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so the replacement is not scanned again. Replacing
  // "\n" with "\r\n" would otherwise find its own line feed forever.
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The texts a failure shows, "" for a pass.
std::string outcome(const std::expected<void, UpdaterError>& result) {
  return result ? std::string() : result.error().text();
}

constexpr std::string_view kVerificationFailed = "The signature verification failed";
constexpr std::string_view kOtherKey =
    "The signature was created with a different key than the one provided";
constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kUnsupported =
    "This signature algorithm is not supported by this implementation";

std::string differs(std::string_view signedVersion, std::string_view announced) {
  return "The update was signed for version " + std::string(signedVersion) +
         " but the update endpoint announced version " + std::string(announced) +
         ". The endpoint response may have been tampered with to force installing a different "
         "release.";
}

constexpr std::string_view kAbsent =
    "The update signature does not specify the version it was signed for, which "
    "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
    "`requireSignedVersion`.";

// A package and another one, and signatures of them made by the minisign tool
// with the build's test keys: the base64 texts a manifest would carry.
class SignatureTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Created once for the suite and deleted in TearDownTestSuite, so the files outlive each
    // single test.
    folder_ = new TempDir();
    std::ofstream(folder_->path() / "package", std::ios::binary) << kPackage;
    std::ofstream(folder_->path() / "other-package", std::ios::binary) << "another package";
    pubkey_ = readFile(VAELT_TEST_MINISIGN_PUB_B64);
    otherPubkey_ = readFile(VAELT_TEST_MINISIGN_OTHER_PUB_B64);
    ASSERT_FALSE(pubkey_.empty() || otherPubkey_.empty());
  }
  static void TearDownTestSuite() { delete folder_; }

  // The defaults give a prehashed signature by the test key over "package", with a comment naming
  // version 1.4.0.
  struct Signing {
    std::string comment = "timestamp:1700000000\tfile:package\tversion:1.4.0";
    bool legacy = false;
    const char* secretKey = VAELT_TEST_MINISIGN_KEY;
    const char* file = "package";
  };

  // The base64 of the signature file the tool writes.
  static std::string sign(const Signing& signing) {
    // A fresh numbered file for each call, so earlier signatures are not overwritten.
    const auto signature = folder_->path() / ("signature-" + std::to_string(++signatures_));
    const testing_support::MinisignTool tool{VAELT_MINISIGN};
    EXPECT_TRUE(tool.sign(signing.secretKey, folder_->path() / signing.file, signature,
                          signing.comment, signing.legacy))
        << signing.comment;
    return base64::encode(readFile(signature));
  }

  static std::expected<void, UpdaterError> verify(std::string_view signature,
                                                  std::string_view pubkey = pubkey_,
                                                  const std::string& package = kPackage,
                                                  std::string_view announced = "1.4.0",
                                                  bool requireSignedVersion = false) {
    return verifyPackageSignature(bytesOf(package), signature, pubkey, announced,
                                  requireSignedVersion);
  }

  // The length argument keeps the NUL: "MZ", 0x90, NUL and "package body" make 16 bytes, whereas
  // reading up to the NUL would keep only three.
  static inline const std::string kPackage = std::string("MZ\x90\0package body", 16);
  static inline TempDir* folder_ = nullptr;
  static inline int signatures_ = 0;
  static inline std::string pubkey_, otherPubkey_;
};

TEST_F(SignatureTest, ChecksInOrderAndReportsTheFirstFault) {
  const std::string good = sign({});
  const std::string legacy = sign({.legacy = true});
  const std::string goodFile = decoded(good);
  const std::string keyFile = decoded(pubkey_);
  // The trusted comment is covered by the global signature, so changing one digit must fail
  // verification.
  const std::string commentChanged =
      base64::encode(replaceAll(goodFile, "version:1.4.0", "version:1.4.1"));
  // Cuts the trusted comment line out, from its prefix through its line feed.
  const std::string noTrustedComment =
      base64::encode(goodFile.substr(0, goodFile.find("trusted comment: ")) +
                     goodFile.substr(goodFile.find('\n', goodFile.find("trusted comment: ")) + 1));
  // The key file's second line: 42 bytes (2 algorithm, 8 id and 32 key) give exactly 56 base64
  // symbols.
  const std::string keyRecord = keyFile.substr(keyFile.find('\n') + 1, 56);
  auto exKeyRecord = decoded(keyRecord);
  // Turns the algorithm into "Ex", which the verifier does not support.
  exKeyRecord[1] = 'x';
  const std::string exKey =
      base64::encode(replaceAll(keyFile, keyRecord, base64::encode(exKeyRecord)));

  struct Case {
    const char* what;
    std::string signature;
    std::string pubkey;
    std::string package;
    std::string result;  // the failure's text, "" for a pass
  };
  const Case cases[] = {
      {"prehashed (ED)", good, pubkey_, kPackage, ""},
      {"legacy (Ed)", legacy, pubkey_, kPackage, ""},
      {"CR LF signature file", base64::encode(replaceAll(goodFile, "\n", "\r\n")), pubkey_,
       kPackage, ""},
      {"CR LF public-key file", good, base64::encode(replaceAll(keyFile, "\n", "\r\n")), kPackage,
       ""},
      {"signed by another key", sign({.secretKey = VAELT_TEST_MINISIGN_OTHER_KEY}), pubkey_,
       kPackage, std::string(kOtherKey)},
      {"checked with another key", good, otherPubkey_, kPackage, std::string(kOtherKey)},
      {"the right key over other bytes", sign({.file = "other-package"}), pubkey_, kPackage,
       std::string(kVerificationFailed)},
      {"legacy, the right key over other bytes", sign({.legacy = true, .file = "other-package"}),
       pubkey_, kPackage, std::string(kVerificationFailed)},
      {"an empty package", good, pubkey_, "", std::string(kVerificationFailed)},
      {"one character of the trusted comment changed", commentChanged, pubkey_, kPackage,
       std::string(kVerificationFailed)},
      {"no trusted comment line", noTrustedComment, pubkey_, kPackage,
       std::string(kInvalidEncoding)},
      {"base64 ending in LF", good + "\n", pubkey_, kPackage,
       "Invalid symbol 10, offset " + std::to_string(good.size()) + "."},
      // The tool writes the key's id without leading zeros, so a generated
      // key's file is not always the same length.
      {"public-key base64 ending in LF", good, pubkey_ + "\n", kPackage,
       "Invalid symbol 10, offset " + std::to_string(pubkey_.size()) + "."},
      {"a key record of algorithm Ex", good, exKey, kPackage, std::string(kUnsupported)},
      // The public key is judged before the signature.
      {"both texts broken", "Zg=", "Zg", kPackage, "Invalid padding"},
      {"an unusable key and a foreign signature", "", exKey, kPackage, std::string(kUnsupported)},
      {"no signature", "", pubkey_, kPackage, std::string(kInvalidEncoding)},
  };
  // Every case uses announced version 1.4.0 without requiring a signed version, so only the first
  // fault decides the text.
  for (const auto& c : cases) {
    EXPECT_EQ(
        outcome(verifyPackageSignature(bytesOf(c.package), c.signature, c.pubkey, "1.4.0", false)),
        c.result)
        << c.what;
  }
}

TEST_F(SignatureTest, TheFirstSignedVersionFieldMustNameTheAnnouncedVersion) {
  struct Case {
    std::string comment;
    std::string result;  // "" for a pass
    bool requireSignedVersion = false;
    std::string announced = "1.4.0";
  };
  const Case cases[] = {
      {"version:1.4.0", ""},
      {"timestamp:1700000000\tversion:v1.4.0", ""},
      {"version:vv1.4.0\tfile:package", ""},
      {"version:1.4.0+build.5", differs("1.4.0+build.5", "1.4.0")},
      {"version:1.4.0+build.5", "", false, "1.4.0+build.5"},
      {"version:1.4.0-rc.1", differs("1.4.0-rc.1", "1.4.0")},
      {"version:1.4", differs("1.4", "1.4.0")},
      {"version:1.4", "", false, "1.4"},  // neither parses: compared as text
      {"version: 1.4.0", differs(" 1.4.0", "1.4.0")},
      {"version:V1.4.0", differs("V1.4.0", "1.4.0")},
      {"version:", differs("", "1.4.0")},
      {"Version:9.9.9", ""},  // no version field at all
      {"Version:9.9.9", std::string(kAbsent), true},
      {"version:1.4.0\tversion:9.9.9", ""},
      {"version:9.9.9\tversion:1.4.0", differs("9.9.9", "1.4.0")},
      {"timestamp:1700000000\tfile:package", ""},
      {"timestamp:1700000000\tfile:package", std::string(kAbsent), true},
      {"version:1.4.0", "", true},
      {"", ""},
  };
  for (const auto& c : cases) {
    // checkSignedVersion is tested on its own and then through real signatures in both formats,
    // which must give the same outcome.
    EXPECT_EQ(outcome(checkSignedVersion(c.comment, c.announced, c.requireSignedVersion)), c.result)
        << testing::PrintToString(c.comment);
    for (const bool legacy : {false, true}) {
      const std::string signature = sign({.comment = c.comment, .legacy = legacy});
      EXPECT_EQ(outcome(verify(signature, pubkey_, kPackage, c.announced, c.requireSignedVersion)),
                c.result)
          << testing::PrintToString(c.comment) << (legacy ? " legacy" : "");
    }
  }
}

TEST(Base64ToText, DecodesStrictBase64OfUtf8Text) {
  struct Case {
    std::string input;
    std::string result;  // the decoded text, or the failure's text
    bool ok;
  };
  // The comment ends in 0xFF, which is not UTF-8, although its base64 is canonical.
  const std::string notText = base64::encode("untrusted comment: \xFF\n");
  const Case cases[] = {
      {"", "", true},
      {base64::encode("untrusted comment: \xE3\x81\x82\n"), "untrusted comment: \xE3\x81\x82\n",
       true},
      {"Zm9v\n", "Invalid symbol 10, offset 4.", false},
      {"Zm9vY", "Invalid input length: 5", false},
      {"Zh==", "Invalid last symbol 104, offset 1.", false},
      {"Zg", "Invalid padding", false},
      {notText,
       "The signature " + notText +
           " could not be decoded, please check if it is a valid base64 string. The signature "
           "must be the contents of the .sig file generated by the packaging tool, as a string.",
       false},
      {base64::encode("\xED\xA0\x80"), "", false},  // a surrogate is not UTF-8
  };
  for (const auto& c : cases) {
    const auto text = base64ToText(c.input);
    ASSERT_EQ(text.has_value(), c.ok) << c.input;
    if (text) {
      EXPECT_EQ(*text, c.result);
    } else if (!c.result.empty()) {
      EXPECT_EQ(text.error().text(), c.result);
    } else {
      EXPECT_TRUE(text.error().is<error::SignatureNotText>());
    }
  }
}

}  // namespace
}  // namespace vaelt::update
