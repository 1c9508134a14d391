// Damaged signatures, keys and packages by the hundred thousand, made from a
// fixed seed by editing one layer at a time (the outer base64 text, the file
// it holds, a base64 record inside it, the record's bytes, the package): the
// check never crashes, passes only what the vendor signed, and fails with an
// error that describes the input it was given.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "lib/base64/base64.hpp"
#include "lib/minisign/minisign.hpp"
#include "lib/url/seeded_random.hpp"
#include "signature_damage.hpp"
#include "support/files.hpp"
#include "support/keys/minisign_files.hpp"
#include "support/keys/minisign_tool.hpp"
#include "update/signature.hpp"

namespace vaelt::update {
namespace {

using Random = url::testing::SeededRandom;
using testing::bytesOf;
using testing::kAlphabet;
using testing::strictDecode;
using testing_support::joinLines;
using testing_support::readFile;
using testing_support::splitLines;
using testing_support::TempDir;

constexpr std::string_view kAnnounced = "1.4.0";

bool inAlphabet(char c) { return kAlphabet.find(c) != std::string_view::npos; }

// A byte that damages base64 in the ways that matter: mostly symbols, some
// padding, line ends, blanks and bytes of other alphabets.
char someByte(Random& random) {
  static constexpr std::string_view kOthers = "=\n\r \t-_.\0\x80\xFF";
  if (random.chance(70)) return random.pick(kAlphabet);
  if (random.chance(80)) return kOthers[random.below(kOthers.size())];
  return static_cast<char>(random.below(256));
}

// One edit of a byte string: replace, insert, delete, cut or extend.
void editBytes(std::string& text, Random& random, bool base64Like) {
  const auto byte = [&] {
    return base64Like ? someByte(random) : static_cast<char>(random.below(256));
  };
  switch (random.below(6)) {
    case 0:
      if (!text.empty()) text[random.below(text.size())] = byte();
      break;
    case 1:
      text.insert(text.begin() + static_cast<std::ptrdiff_t>(random.below(text.size() + 1)),
                  byte());
      break;
    case 2:
      if (!text.empty()) text.erase(random.below(text.size()), 1 + random.below(3));
      break;
    case 3:
      text.resize(random.below(text.size() + 1));
      break;
    case 4:
      text.push_back(byte());
      break;
    default:
      if (!text.empty()) {
        text[random.below(text.size())] ^= static_cast<char>(1u << random.below(8));
      }
      break;
  }
}

// Edits of the file a base64 text holds: its lines, or one record inside it.
void editFile(std::string& file, Random& random) {
  auto lines = splitLines(file);
  const bool finalLineFeed = file.ends_with('\n');
  if (lines.empty()) {
    editBytes(file, random, false);
    return;
  }
  const std::size_t at = random.below(lines.size());
  auto& line = lines[at];
  switch (random.below(7)) {
    case 0:  // a record's bytes: algorithm, key id, signature, length
      if (auto record = strictDecode(line)) {
        if (random.chance(40) && record->size() >= 2) {
          static constexpr std::string_view kAlgorithms[] = {"Ed", "ED", "Ee", "eD", "dE", "EE"};
          record->replace(0, 2, random.pick(kAlgorithms));
        } else if (random.chance(50) && record->size() >= 10) {
          (*record)[2 + random.below(8)] ^= static_cast<char>(1u << random.below(8));
        } else {
          editBytes(*record, random, false);
        }
        line = base64::encode(*record);
      } else {
        editBytes(line, random, true);
      }
      break;
    case 1:  // a record's base64
      editBytes(line, random, true);
      break;
    case 2:  // a line's text: the trusted comment, its prefix, a comment
      editBytes(line, random, false);
      break;
    case 3:
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
      break;
    case 4:
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), line);
      break;
    case 5:
      for (auto& each : lines) each += '\r';
      break;
    default:
      file = joinLines(lines, "\n", !finalLineFeed);
      return;
  }
  file = joinLines(lines, "\n", finalLineFeed);
}

// One edit of a base64 text, in one of its layers.
void editText(std::string& text, Random& random) {
  auto file = strictDecode(text);
  if (!file || random.chance(25)) {
    editBytes(text, random, true);
    return;
  }
  editFile(*file, random);
  text = base64::encode(*file);
}

// A failure must name the input it was given: the byte and offset of a base64
// fault are in the text, the text quoted is the one passed, and so on.
::testing::AssertionResult describesInput(const UpdaterError& error, std::string_view text) {
  if (const auto* e = error.as<error::Base64Invalid>()) {
    const auto& d = e->error;
    const auto symbols =
        static_cast<std::size_t>(std::count_if(text.begin(), text.end(), inAlphabet));
    switch (d.kind) {
      case base64::DecodeError::Kind::InvalidSymbol:
        if (d.offset < text.size() && static_cast<std::uint8_t>(text[d.offset]) == d.byte &&
            !inAlphabet(text[d.offset])) {
          return ::testing::AssertionSuccess();
        }
        break;
      case base64::DecodeError::Kind::InvalidLength:
        if (d.length == symbols && symbols % 4 == 1) return ::testing::AssertionSuccess();
        break;
      case base64::DecodeError::Kind::InvalidLastSymbol:
        if (d.offset + 1 == symbols && static_cast<std::uint8_t>(text[d.offset]) == d.byte) {
          return ::testing::AssertionSuccess();
        }
        break;
      case base64::DecodeError::Kind::InvalidPadding:
        if (text.size() - symbols != (4 - symbols % 4) % 4) return ::testing::AssertionSuccess();
        break;
    }
    return ::testing::AssertionFailure() << error.text();
  }
  if (const auto* e = error.as<error::SignatureNotText>()) {
    if (e->base64Text == text) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << error.text();
  }
  return ::testing::AssertionFailure()
         << "unexpected kind " << error.index() << ": " << error.text();
}

TEST(SignatureMutation, DamagedInputsFailWithAnErrorOfTheirOwn) {
  const TempDir folder;
  const std::string package = "MZ\x90 the package's bytes, with a NUL \0 inside";
  std::ofstream(folder.path() / "package", std::ios::binary) << package;
  const testing_support::MinisignTool tool{VAELT_MINISIGN};
  ASSERT_TRUE(tool.sign(VAELT_TEST_MINISIGN_KEY, folder.path() / "package",
                        folder.path() / "ed.sig", "timestamp:1\tversion:1.4.0"));
  ASSERT_TRUE(tool.sign(VAELT_TEST_MINISIGN_KEY, folder.path() / "package",
                        folder.path() / "legacy.sig", "version:v1.4.0\tfile:package", true));
  const std::string pubkey = readFile(VAELT_TEST_MINISIGN_PUB_B64);
  const std::string signatures[] = {base64::encode(readFile(folder.path() / "ed.sig")),
                                    base64::encode(readFile(folder.path() / "legacy.sig"))};
  const auto key = minisign::decodePublicKey(readFile(VAELT_TEST_MINISIGN_PUB));
  ASSERT_TRUE(key);

  Random random(0x5eed'0013);
  std::size_t passed = 0;
  for (int round = 0; round < 40'000; ++round) {
    const std::string& original = signatures[random.below(2)];
    std::string signature = original;
    std::string key64 = pubkey;
    std::string bytes = package;
    for (std::size_t edits = 1 + random.below(2); edits > 0; --edits) {
      switch (random.below(10)) {
        case 0:
        case 1:
          editText(key64, random);
          break;
        case 2:
          editBytes(bytes, random, false);
          break;
        default:
          editText(signature, random);
          break;
      }
    }
    const auto verified =
        verifyPackageSignature(bytesOf(bytes), signature, key64, kAnnounced, random.chance(10));
    if (verified) {
      // Only what the vendor signed passes: the same package, key and
      // signature, however differently written.
      ++passed;
      const auto decoded = minisign::decodeSignature(*base64ToText(signature));
      const auto expected = minisign::decodeSignature(*base64ToText(original));
      const auto usedKey = minisign::decodePublicKey(*base64ToText(key64));
      ASSERT_TRUE(decoded && expected && usedKey);
      ASSERT_EQ(bytes, package);
      ASSERT_EQ(usedKey->key, key->key);
      ASSERT_EQ(decoded->signatureBytes, expected->signatureBytes);
      ASSERT_EQ(decoded->globalSignature, expected->globalSignature);
      ASSERT_EQ(decoded->trustedComment, expected->trustedComment);
      ASSERT_EQ(decoded->prehashed, expected->prehashed);
      continue;
    }
    const auto& error = verified.error();
    if (const auto* invalid = error.as<error::SignatureInvalid>()) {
      ASSERT_NE(invalid->error, minisign::Error::UnexpectedAlgorithm);
    } else if (const auto* differs = error.as<error::SignedVersionDiffers>()) {
      ASSERT_EQ(differs->announcedVersion, kAnnounced);
    } else if (!error.is<error::SignedVersionAbsent>()) {
      // A fault of one of the two base64 texts, named for the text it is in;
      // the key is decoded first.
      ASSERT_TRUE(describesInput(error, key64) ||
                  (base64ToText(key64) && describesInput(error, signature)))
          << error.text();
    }
    ASSERT_FALSE(error.text().empty());
  }
  // The edits leave some inputs whole (a CR LF file, an unused line), so
  // passes happen; most inputs fail.
  EXPECT_GT(passed, 100u);
  EXPECT_LT(passed, 20'000u);
}

TEST(SignatureMutation, Base64ToTextTakesOnlyCanonicalBase64OfText) {
  Random random(0xba5e'6400);
  std::size_t passed = 0;
  for (int round = 0; round < 300'000; ++round) {
    std::string text;
    if (random.chance(50)) {
      std::string bytes;
      for (std::size_t n = random.below(24); n > 0; --n) {
        bytes.push_back(random.chance(90) ? static_cast<char>(0x20 + random.below(0x5F))
                                          : static_cast<char>(random.below(256)));
      }
      text = base64::encode(bytes);
    } else {
      for (std::size_t n = random.below(24); n > 0; --n) text.push_back(someByte(random));
    }
    for (std::size_t edits = random.below(3); edits > 0; --edits) editBytes(text, random, true);

    const auto decoded = base64ToText(text);
    if (decoded) {
      // Strict base64 has one spelling per byte string.
      ++passed;
      ASSERT_EQ(base64::encode(*decoded), text);
      continue;
    }
    ASSERT_TRUE(describesInput(decoded.error(), text)) << ::testing::PrintToString(text);
  }
  EXPECT_GT(passed, 10'000u);
}

}  // namespace
}  // namespace vaelt::update
