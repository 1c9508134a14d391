#include "lib/minisign/minisign.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/base64/base64.hpp"
#include "support/files.hpp"
#include "support/keys/minisign_files.hpp"
#include "support/keys/minisign_tool.hpp"

namespace vaelt::minisign {
namespace {

using testing_support::joinLines;
using testing_support::readFile;
using testing_support::splitLines;
using testing_support::TempDir;

std::string bytesOf(std::string_view base64Line) {
  const auto bytes = base64::decode(base64Line);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Line `index` of `file` decoded, changed by `change` and encoded again.
std::string withRecord(const std::string& file, std::size_t index,
                       const std::function<void(std::string&)>& change) {
  auto lines = splitLines(file);
  std::string record = bytesOf(lines[index]);
  change(record);
  lines[index] = base64::encode(record);
  return joinLines(lines);
}

std::string withLine(const std::string& file, std::size_t index, std::string line) {
  auto lines = splitLines(file);
  lines[index] = std::move(line);
  return joinLines(lines);
}

std::span<const std::uint8_t> bytesSpan(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// One package signed by the build's test key in both forms, and by the other
// key; made once for the whole suite.
class MinisignTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempDir();
    const testing_support::MinisignTool tool{VAELT_MINISIGN};
    const auto dir = folder_->path();
    package_ = "package bytes\n\x01\x02\x03 and some more";
    std::ofstream(dir / "package", std::ios::binary) << package_;
    std::ofstream(dir / "empty", std::ios::binary);
    ASSERT_TRUE(tool.sign(VAELT_TEST_MINISIGN_KEY, dir / "package", dir / "ed.sig", kComment));
    ASSERT_TRUE(tool.sign(VAELT_TEST_MINISIGN_KEY, dir / "package", dir / "legacy.sig", kComment,
                          /*legacy=*/true));
    ASSERT_TRUE(
        tool.sign(VAELT_TEST_MINISIGN_OTHER_KEY, dir / "package", dir / "other.sig", kComment));
    ASSERT_TRUE(tool.sign(VAELT_TEST_MINISIGN_KEY, dir / "empty", dir / "empty.sig", kComment));
    keyFile_ = readFile(VAELT_TEST_MINISIGN_PUB);
    prehashed_ = readFile(dir / "ed.sig");
    legacy_ = readFile(dir / "legacy.sig");
    other_ = readFile(dir / "other.sig");
    empty_ = readFile(dir / "empty.sig");
    ASSERT_FALSE(keyFile_.empty() || prehashed_.empty() || legacy_.empty() || other_.empty() ||
                 empty_.empty());
  }
  static void TearDownTestSuite() { delete folder_; }

  static constexpr const char* kComment = "timestamp:1700000000\tfile:package\tversion:1.4.0";
  static inline TempDir* folder_ = nullptr;
  static inline std::string package_, keyFile_, prehashed_, legacy_, other_, empty_;
};

TEST_F(MinisignTest, DecodesTheToolsFiles) {
  const auto key = decodePublicKey(keyFile_);
  ASSERT_TRUE(key);
  const std::string record = bytesOf(splitLines(keyFile_)[1]);
  EXPECT_EQ(std::string(key->algorithm.begin(), key->algorithm.end()), "Ed");
  EXPECT_EQ(std::string(key->keyId.begin(), key->keyId.end()), record.substr(2, 8));
  EXPECT_EQ(std::string(key->key.begin(), key->key.end()), record.substr(10));

  for (const auto* file : {&prehashed_, &legacy_}) {
    const auto signature = decodeSignature(*file);
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature->prehashed, file == &prehashed_);
    EXPECT_EQ(signature->keyId, key->keyId);
    EXPECT_EQ(signature->trustedComment, kComment);
    const auto lines = splitLines(*file);
    EXPECT_EQ(std::string(signature->signatureBytes.begin(), signature->signatureBytes.end()),
              bytesOf(lines[1]).substr(10));
    EXPECT_EQ(std::string(signature->globalSignature.begin(), signature->globalSignature.end()),
              bytesOf(lines[3]));
  }
}

TEST_F(MinisignTest, ReadsSignatureFilesLineByLine) {
  struct Case {
    const char* what;
    std::string file;
    std::optional<Error> error;  // nothing: decodes
    std::string_view comment = kComment;
  };
  const auto lines = splitLines(prehashed_);
  const Case cases[] = {
      {"as written", prehashed_, std::nullopt},
      {"CR LF line ends", joinLines(lines, "\r\n"), std::nullopt},
      {"no LF after the last line", prehashed_.substr(0, prehashed_.size() - 1), std::nullopt},
      {"lines after the fourth", prehashed_ + "more\n\xFF\n", std::nullopt},
      {"an empty first line", withLine(prehashed_, 0, ""), std::nullopt},
      {"an empty trusted comment", withLine(prehashed_, 2, "trusted comment: "), std::nullopt, ""},
      {"a CR inside the trusted comment", withLine(prehashed_, 2, "trusted comment: a\rb"),
       std::nullopt, "a\rb"},
      {"a CR ending the last line without LF", prehashed_.substr(0, prehashed_.size() - 1) + "\r",
       Error::InvalidEncoding},
      {"nothing", "", Error::InvalidEncoding},
      {"one line", lines[0] + "\n", Error::InvalidEncoding},
      {"three lines", joinLines({lines[0], lines[1], lines[2]}), Error::InvalidEncoding},
      {"no trusted comment line", joinLines({lines[0], lines[1], lines[3]}),
       Error::InvalidEncoding},
      {"capital T", withLine(prehashed_, 2, "T" + lines[2].substr(1)), Error::InvalidEncoding},
      {"no blank after the colon", withLine(prehashed_, 2, "trusted comment:"),
       Error::InvalidEncoding},
      {"a blank after the record", withLine(prehashed_, 1, lines[1] + " "), Error::InvalidEncoding},
      {"the record unpadded", withLine(prehashed_, 1, lines[1].substr(0, lines[1].size() - 1)),
       Error::InvalidEncoding},
      {"a record of 73 bytes", withRecord(prehashed_, 1, [](auto& r) { r.pop_back(); }),
       Error::InvalidEncoding},
      {"a record of 75 bytes", withRecord(prehashed_, 1, [](auto& r) { r.push_back('x'); }),
       Error::InvalidEncoding},
      {"a global signature of 63 bytes", withRecord(prehashed_, 3, [](auto& r) { r.pop_back(); }),
       Error::InvalidEncoding},
      {"a global signature of 65 bytes",
       withRecord(prehashed_, 3, [](auto& r) { r.push_back('x'); }), Error::InvalidEncoding},
      {"algorithm Ee", withRecord(prehashed_, 1, [](auto& r) { r[1] = 'e'; }),
       Error::UnsupportedAlgorithm},
      {"algorithm ed", withRecord(prehashed_, 1, [](auto& r) { r[0] = 'e'; }),
       Error::UnsupportedAlgorithm},
      {"algorithm NUL NUL", withRecord(prehashed_, 1, [](auto& r) { r[0] = r[1] = '\0'; }),
       Error::UnsupportedAlgorithm},
      // The structure is judged before the algorithm.
      {"algorithm Ee and no prefix",
       withLine(withRecord(prehashed_, 1, [](auto& r) { r[1] = 'e'; }), 2, "comment"),
       Error::InvalidEncoding},
  };
  for (const auto& c : cases) {
    const auto signature = decodeSignature(c.file);
    ASSERT_EQ(signature.has_value(), !c.error.has_value()) << c.what;
    if (signature) {
      EXPECT_EQ(signature->trustedComment, c.comment) << c.what;
    } else {
      EXPECT_EQ(signature.error(), *c.error) << c.what << ": " << describe(signature.error());
    }
  }
}

TEST_F(MinisignTest, ReadsPublicKeyFilesLineByLine) {
  struct Case {
    const char* what;
    std::string file;
    std::optional<Error> error;
  };
  const auto lines = splitLines(keyFile_);
  const Case cases[] = {
      {"as written", keyFile_, std::nullopt},
      {"CR LF line ends", joinLines(lines, "\r\n"), std::nullopt},
      {"no LF after the record", lines[0] + "\n" + lines[1], std::nullopt},
      {"more lines", keyFile_ + "anything\n", std::nullopt},
      {"algorithm ED", withRecord(keyFile_, 1, [](auto& r) { r[1] = 'D'; }), std::nullopt},
      {"nothing", "", Error::InvalidEncoding},
      {"the record alone", lines[1] + "\n", Error::InvalidEncoding},
      {"a record of 41 bytes", withRecord(keyFile_, 1, [](auto& r) { r.pop_back(); }),
       Error::InvalidEncoding},
      {"a record of 43 bytes", withRecord(keyFile_, 1, [](auto& r) { r.push_back('x'); }),
       Error::InvalidEncoding},
      {"algorithm Ex", withRecord(keyFile_, 1, [](auto& r) { r[1] = 'x'; }),
       Error::UnsupportedAlgorithm},
      {"algorithm Dd", withRecord(keyFile_, 1, [](auto& r) { r[0] = 'D'; }),
       Error::UnsupportedAlgorithm},
  };
  for (const auto& c : cases) {
    const auto key = decodePublicKey(c.file);
    ASSERT_EQ(key.has_value(), !c.error.has_value()) << c.what;
    if (!key) {
      EXPECT_EQ(key.error(), *c.error) << c.what << ": " << describe(key.error());
    }
  }
}

TEST_F(MinisignTest, VerifiesTheKeyIdThenThePackageThenTheComment) {
  const auto key = decodePublicKey(keyFile_);
  ASSERT_TRUE(key);
  const auto prehashed = decodeSignature(prehashed_);
  const auto legacy = decodeSignature(legacy_);
  const auto other = decodeSignature(other_);
  const auto empty = decodeSignature(empty_);
  ASSERT_TRUE(prehashed && legacy && other && empty);
  const std::string changedPackage = "Package bytes\n\x01\x02\x03 and some more";

  auto commentChanged = *prehashed;
  commentChanged.trustedComment.back() = '1';
  auto keyIdChanged = *prehashed;
  keyIdChanged.keyId[7] ^= 1;
  auto legacyAsPrehashed = *legacy;
  legacyAsPrehashed.prehashed = true;
  auto prehashedAsLegacy = *prehashed;
  prehashedAsLegacy.prehashed = false;
  auto sMalleated = *prehashed;
  testing_support::addGroupOrderToS(sMalleated.signatureBytes);
  auto globalMalleated = *prehashed;
  testing_support::addGroupOrderToS(globalMalleated.globalSignature);
  auto globalOfLegacy = *prehashed;
  globalOfLegacy.globalSignature = legacy->globalSignature;

  struct Case {
    const char* what;
    const Signature& signature;
    const std::string& message;
    std::optional<Error> error;
  };
  const std::string nothing;
  const Case cases[] = {
      {"prehashed", *prehashed, package_, std::nullopt},
      {"legacy", *legacy, package_, std::nullopt},
      {"an empty package", *empty, nothing, std::nullopt},
      {"another package", *prehashed, changedPackage, Error::VerificationFailed},
      {"another package, legacy", *legacy, changedPackage, Error::VerificationFailed},
      {"no bytes", *prehashed, nothing, Error::VerificationFailed},
      {"the empty package's signature", *empty, package_, Error::VerificationFailed},
      {"another key", *other, package_, Error::KeyIdMismatch},
      // The key id is compared first: a wrong message does not hide it.
      {"another key and package", *other, changedPackage, Error::KeyIdMismatch},
      {"a changed key id", keyIdChanged, package_, Error::KeyIdMismatch},
      {"a changed trusted comment", commentChanged, package_, Error::VerificationFailed},
      {"a global signature over another signature", globalOfLegacy, package_,
       Error::VerificationFailed},
      {"a legacy signature taken as prehashed", legacyAsPrehashed, package_,
       Error::VerificationFailed},
      {"a prehashed signature taken as legacy", prehashedAsLegacy, package_,
       Error::VerificationFailed},
      {"S above the group order", sMalleated, package_, Error::VerificationFailed},
      {"global S above the group order", globalMalleated, package_, Error::VerificationFailed},
  };
  for (const auto& c : cases) {
    const auto verified = verify(*key, c.signature, bytesSpan(c.message));
    ASSERT_EQ(verified.has_value(), !c.error.has_value()) << c.what;
    if (!verified) {
      EXPECT_EQ(verified.error(), *c.error) << c.what << ": " << describe(verified.error());
    }
  }
}

}  // namespace
}  // namespace vaelt::minisign
