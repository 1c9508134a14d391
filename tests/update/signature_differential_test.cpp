// Our verdict against the minisign tool's on one generated corpus: packages,
// keys and signatures made with the tool, then damaged at every layer. Where
// our rules decide otherwise by design (strict base64, UTF-8 files, the
// signed version, the untrusted comment left alone), the case is counted
// under its reason; every other case must get the tool's verdict.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/base64/base64.hpp"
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

// The version the endpoint is taken to announce. Of the trusted comments the corpus is signed
// with, "version:2.0.0" and "version:v2.0.0" match it, "version:2.0.1" gives SignedVersionDiffers,
// and the one without a version field passes because requireSignedVersion is false below.
constexpr std::string_view kAnnounced = "2.0.0";

// What a forgiving reader makes of damaged base64: every byte outside the
// alphabet skipped, leftover bits dropped. The tool is handed these files.
std::string lenientDecode(std::string_view text) {
  // Worked example: "Zg==" gives Z=25, then g=32, so bits=25<<6|32=1632 and count=12; one byte
  // (1632>>4)&0xFF=102 ('f') is emitted, the four low bits stay behind and are dropped, and both
  // '=' are skipped.
  std::string out;
  // High bits shifted out of the 32-bit value are lost by unsigned wrap-around; this does not
  // matter, because count stays below 8 after each step, so at most 14 low bits are ever read.
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    const std::size_t value = kAlphabet.find(c);
    if (value == std::string_view::npos) continue;
    bits = bits << 6 | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

// One input to both verifiers; layer is "none" for an undamaged base case and otherwise names the
// damage, and package holds the raw signed bytes.
struct Case {
  std::string layer;
  std::string package;
  std::string signature;  // base64, as the manifest carries it
  std::string pubkey;     // base64, as the program compiles it in
};

// One decoded file of a case, edited and encoded again.
void editFile(std::string& base64Text, const std::function<void(std::string&)>& edit) {
  // The bases are canonical, so the lenient read equals the strict one here; re-encoding gives
  // canonical outer base64 again, so the only damage is the edit made inside the file.
  std::string file = lenientDecode(base64Text);
  edit(file);
  base64Text = base64::encode(file);
}

// One line of a file, edited.
void editLine(std::string& file, std::size_t index, const std::function<void(std::string&)>& edit) {
  auto lines = splitLines(file);
  // An index past the last line leaves the file as it was, so a mutant may equal its base.
  if (index >= lines.size()) return;
  edit(lines[index]);
  // Whether the file ended in a line feed is carried over, so the split and join alone change
  // nothing.
  file = joinLines(lines, "\n", file.ends_with('\n'));
}

// The bytes of one base64 line, edited.
void editRecord(std::string& line, const std::function<void(std::string&)>& edit) {
  auto bytes = strictDecode(line);
  // A line that is not strict base64 is left untouched rather than re-encoded from a lenient
  // reading.
  if (!bytes) return;
  edit(*bytes);
  line = base64::encode(*bytes);
}

void flipBit(std::string& bytes, std::size_t from, std::size_t to, Random& random) {
  // Flips one bit in bytes [from, to). If the record is too short, nothing changes; the callers
  // use 2..10 after the two algorithm bytes, 10..74 for the 64 signature bytes, and 0..64 for the
  // global signature.
  if (to > bytes.size() || from >= to) return;
  bytes[from + random.below(to - from)] ^= static_cast<char>(1u << random.below(8));
}

char otherSymbol(char c, Random& random) {
  // kAlphabet holds 64 distinct symbols, so the draw always ends on one that differs from c.
  char other = c;
  while (other == c) other = random.pick(kAlphabet);
  return other;
}

// Damage at one layer, chosen by `layer`; each layer has a handful of ways.
Case mutate(Case c, const std::string& layer, Random& random, const std::string& otherPubkey) {
  c.layer = layer;
  // About a quarter of the mutants damage the public key; the layers that exist only in the
  // signature file write to c.signature directly.
  const bool onKey = random.chance(25);
  std::string& target = onKey ? c.pubkey : c.signature;
  if (layer == "outer base64") {
    switch (random.below(6)) {
      case 0:
        target += "\n";
        break;
      case 1:
        // Wraps the text at 76 columns. The next position is 77 further on because each inserted
        // line feed lengthens the text by one.
        for (std::size_t at = 76; at < target.size(); at += 77) target.insert(at, "\n");
        break;
      case 2:
        while (target.ends_with('=')) target.pop_back();
        break;
      case 3: {
        const std::size_t at = random.below(target.size());
        if (target[at] != '=') target[at] = otherSymbol(target[at], random);
        break;
      }
      case 4:
        target.insert(random.below(target.size()), " ");
        break;
      // The last data symbol of padded base64 has leftover low bits that decode to nothing: two
      // with one '=', four with two. XORing only those bits keeps the lenient decoding the same
      // but breaks the strict one. For example, "Zg==" with g=32 XOR 5 becomes 37 ('l'), and
      // "Zl==" still decodes leniently to "f".
      default: {  // leftover bits in the last symbol
        const std::size_t last = target.find_last_not_of('=');
        const std::size_t pads = target.size() - last - 1;
        if (pads == 0) {
          // Without padding every bit of the last symbol counts, so it is simply replaced.
          target[last] = otherSymbol(target[last], random);
        } else {
          const auto value = kAlphabet.find(target[last]);
          target[last] = kAlphabet[value ^ (pads == 1 ? 1u : 1u + random.below(15))];
        }
        break;
      }
    }
  } else if (layer == "inner base64") {
    const std::size_t line = onKey ? 1 : (random.chance(50) ? 1 : 3);
    editFile(target, [&](std::string& file) {
      editLine(file, line, [&](std::string& text) {
        switch (random.below(4)) {
          case 0:
            while (text.ends_with('=')) text.pop_back();
            break;
          case 1:
            text += "=";
            break;
          case 2: {
            const std::size_t at = random.below(text.size());
            if (text[at] != '=') text[at] = otherSymbol(text[at], random);
            break;
          }
          default: {
            const std::size_t last = text.find_last_not_of('=');
            const std::size_t pads = text.size() - last - 1;
            const auto value = kAlphabet.find(text[last]);
            // An unpadded record has no leftover bits, so this case leaves it as it was.
            if (pads > 0) text[last] = kAlphabet[value ^ (pads == 1 ? 1u : 1u + random.below(15))];
            break;
          }
        }
      });
    });
  } else if (layer == "algorithm bytes") {
    // Two-byte algorithm prefixes. "Ed" and "ED" are the two accepted ones; the rest are near
    // misses in case and order.
    static constexpr std::string_view kAlgorithms[] = {"Ed", "ED", "Ee", "eD", "DE", "E\0"};
    const std::string_view algorithm = random.pick(kAlgorithms);
    editFile(target, [&](std::string& file) {
      editLine(file, 1, [&](std::string& line) {
        editRecord(line, [&](std::string& bytes) { bytes.replace(0, 2, algorithm); });
      });
    });
  } else if (layer == "key id") {
    // Half the key-id damage on the key swaps in another generated key, whose id genuinely
    // differs, instead of flipping a bit of the id.
    if (onKey && random.chance(50)) {
      c.pubkey = otherPubkey;
    } else {
      editFile(target, [&](std::string& file) {
        editLine(file, 1, [&](std::string& line) {
          editRecord(line, [&](std::string& bytes) { flipBit(bytes, 2, 10, random); });
        });
      });
    }
  } else if (layer == "signature bytes") {
    editFile(c.signature, [&](std::string& file) {
      editLine(file, 1, [&](std::string& line) {
        editRecord(line, [&](std::string& bytes) {
          if (random.chance(30)) {
            // The signature proper starts after 2 algorithm bytes and 8 key-id bytes; only those
            // 64 bytes pass through addGroupOrderToS and are then put back.
            std::string signature = bytes.substr(10);
            testing_support::addGroupOrderToS(signature);
            bytes.replace(10, 64, signature);
          } else {
            flipBit(bytes, 10, 74, random);
          }
        });
      });
    });
  } else if (layer == "trusted comment") {
    editFile(c.signature, [&](std::string& file) {
      editLine(file, 2, [&](std::string& line) {
        // The edit point lies between 17, the length of "trusted comment: ", and the line's end,
        // so edits hit the comment and not its prefix; because at may equal line.size(), case 0
        // checks it.
        const std::size_t at = 17 + random.below(line.size() - 16);
        switch (random.below(5)) {
          case 0:
            if (at < line.size()) line[at] = line[at] == 'x' ? 'y' : 'x';
            break;
          case 1:
            line += "\tnote:more";
            break;
          case 2:
            line.insert(at, "\rjunk");
            break;
          case 3:
            line.insert(at, "\r");
            break;
          default:
            // This case alone damages the 17-byte prefix itself.
            line.erase(random.below(17), 1);
            break;
        }
      });
    });
  } else if (layer == "global signature") {
    editFile(c.signature, [&](std::string& file) {
      editLine(file, 3, [&](std::string& line) {
        editRecord(line, [&](std::string& bytes) {
          if (random.chance(30)) {
            testing_support::addGroupOrderToS(bytes);
          } else {
            flipBit(bytes, 0, 64, random);
          }
        });
      });
    });
  } else if (layer == "package bytes") {
    switch (random.below(4)) {
      case 0:
        flipBit(c.package, 0, c.package.size(), random);
        // flipBit does nothing on an empty package, so the empty base gets one byte instead, to
        // make sure it still changes.
        if (c.package.empty()) c.package = "x";
        break;
      case 1:
        c.package.push_back('\n');
        break;
      case 2:
        // Halving keeps a prefix; for a one-byte package it leaves the empty package.
        c.package.resize(c.package.size() / 2);
        break;
      default:
        c.package.clear();
        if (c.package.empty()) c.package = "x";  // the signed package may be the empty one
        break;
    }
  } else if (layer == "lines") {
    editFile(target, [&](std::string& file) {
      switch (random.below(6)) {
        case 0: {
          auto lines = splitLines(file);
          file = joinLines(lines, "\r\n");
          break;
        }
        case 1:
          if (file.ends_with('\n')) file.pop_back();
          break;
        case 2:
          // Appended after the final line feed, so the file gains an extra line.
          file += "a fifth line\n";
          break;
        case 3:
          // Replaces the untrusted comment line with text lacking its prefix, which designReason
          // allows ours to pass.
          editLine(file, 0, [](std::string& line) { line = "comment: none"; });
          break;
        case 4:
          // The final line feed becomes a CR, which we keep as part of the last line.
          if (file.ends_with('\n')) file.back() = '\r';
          break;
        default:
          // 0xFF is never valid UTF-8, so ours rejects the file as not text.
          editLine(file, 0, [](std::string& line) { line += "\xFF"; });
          break;
      }
    });
  }
  return c;
}

// Why our verdict may differ from the tool's for this case; nothing when no
// rule of ours explains it.
std::optional<std::string> designReason(const Case& c,
                                        const std::expected<void, UpdaterError>& ours) {
  // Reads the files as the tool was given them, since the bases are canonical and any outer damage
  // is lenient-decoded away.
  const std::string signatureFile = lenientDecode(c.signature);
  const std::string keyFile = lenientDecode(c.pubkey);
  const auto signatureLines = splitLines(signatureFile);
  const auto keyLines = splitLines(keyFile);
  // Ours passed where the tool failed; only the two leniencies below explain that.
  if (ours) {
    if (signatureLines.empty() || !signatureLines[0].starts_with("untrusted comment: ")) {
      return "we pass: the untrusted comment is not inspected";
    }
    const auto keyRecord = keyLines.size() > 1 ? strictDecode(keyLines[1]) : std::nullopt;
    if (keyRecord && keyRecord->starts_with("ED")) {
      return "we pass: a key record of algorithm ED is read like Ed";
    }
    return std::nullopt;
  }
  const auto& error = ours.error();
  // Failures from here on are ours where the tool passed. Each reason is matched to the error kind
  // it explains.
  if (error.is<error::Base64Invalid>()) return "we fail: outer base64 is strict";
  if (error.is<error::SignatureNotText>()) return "we fail: the file is not UTF-8 text";
  if (error.is<error::SignedVersionDiffers>()) return "we fail: the signed version differs";
  const auto* invalid = error.as<error::SignatureInvalid>();
  if (invalid == nullptr) return std::nullopt;
  if (invalid->error == minisign::Error::InvalidEncoding) {
    for (const auto* lines : {&signatureLines, &keyLines}) {
      for (const std::size_t at : {1u, 3u}) {
        if (at >= lines->size()) continue;
        const auto decoded = base64::decode((*lines)[at]);
        if (!decoded && decoded.error().kind == base64::DecodeError::Kind::InvalidLastSymbol) {
          return "we fail: inner base64 with bits left over";
        }
      }
    }
    if (signatureFile.ends_with('\r') || keyFile.ends_with('\r')) {
      return "we fail: a CR ending the last line is kept";
    }
  }
  // The CR is signed over as part of the comment, so our verification fails where the tool's does
  // not.
  if (invalid->error == minisign::Error::VerificationFailed && signatureLines.size() > 2 &&
      signatureLines[2].find('\r') != std::string::npos) {
    return "we fail: a CR inside the trusted comment is part of it";
  }
  return std::nullopt;
}

TEST(SignatureDifferential, AgreesWithTheMinisignToolWhereOurRulesDoNotDecide) {
  const TempDir folder;
  const auto& dir = folder.path();
  const testing_support::MinisignTool tool{VAELT_MINISIGN};
  // A fixed seed makes the corpus, and so the counts printed, the same on every run.
  Random random(0xd1ff'0013);

  // Three keys, four packages (one empty), three signatures of each.
  std::vector<std::string> pubkeys;
  for (int k = 0; k < 3; ++k) {
    const auto pub = dir / ("key" + std::to_string(k) + ".pub");
    ASSERT_TRUE(tool.generate(pub, dir / ("key" + std::to_string(k) + ".key")));
    // Keys are kept as the base64 of the tool's .pub file, the form verifyPackageSignature takes.
    pubkeys.push_back(base64::encode(readFile(pub)));
  }
  // Package lengths: empty, 1 to 64, 1000 to 1999, and 60000 to 69999 bytes of random content.
  const std::size_t sizes[] = {0, 1 + random.below(64), 1000 + random.below(1000),
                               60'000 + random.below(10'000)};
  // The first two comments match kAnnounced, the third has no version field, and the fourth names
  // another version.
  const std::string comments[] = {"timestamp:1700000000\tfile:package\tversion:2.0.0",
                                  "version:v2.0.0", "timestamp:1700000000\tfile:package",
                                  "version:2.0.1"};
  std::vector<Case> bases;
  for (std::size_t p = 0; p < std::size(sizes); ++p) {
    std::string package;
    for (std::size_t i = 0; i < sizes[p]; ++i) package.push_back(static_cast<char>(random.next()));
    const auto file = dir / ("package" + std::to_string(p));
    std::ofstream(file, std::ios::binary) << package;
    for (int s = 0; s < 3; ++s) {
      const std::size_t key = random.below(pubkeys.size());
      // One path is reused, since each signature is read back right after the tool writes it.
      const auto signature = dir / "signature";
      ASSERT_TRUE(tool.sign(dir / ("key" + std::to_string(key) + ".key"), file, signature,
                            random.pick(comments), random.chance(40)));
      bases.push_back({"none", package, base64::encode(readFile(signature)), pubkeys[key]});
    }
  }

  static const std::string kLayers[] = {"outer base64",     "inner base64",    "algorithm bytes",
                                        "key id",           "signature bytes", "trusted comment",
                                        "global signature", "package bytes",   "lines"};
  std::vector<Case> cases;
  for (const auto& base : bases) {
    cases.push_back(base);
    const auto key = std::find(pubkeys.begin(), pubkeys.end(), base.pubkey) - pubkeys.begin();
    // The next key in the cycle, so the swapped-in key is always a different one.
    const auto& otherKey = pubkeys[static_cast<std::size_t>(key + 1) % pubkeys.size()];
    for (const auto& layer : kLayers) {
      // 12 bases, each kept whole and mutated 3 times at each of 9 layers: 12 × 28 = 336 cases.
      for (int n = 0; n < 3; ++n) cases.push_back(mutate(base, layer, random, otherKey));
    }
  }

  std::map<std::string, std::pair<int, int>> agreed;  // layer: passes, failures
  std::map<std::string, int> byDesign;
  for (const auto& c : cases) {
    // The tool gets the lenient decoding of both texts, since it reads files and not base64; ours
    // gets the base64 itself.
    std::ofstream(dir / "case.bin", std::ios::binary) << c.package;
    std::ofstream(dir / "case.pub", std::ios::binary) << lenientDecode(c.pubkey);
    std::ofstream(dir / "case.sig", std::ios::binary) << lenientDecode(c.signature);
    const bool theirs = tool.verifies(dir / "case.pub", dir / "case.bin", dir / "case.sig");
    const auto ours =
        verifyPackageSignature(bytesOf(c.package), c.signature, c.pubkey, kAnnounced, false);
    if (ours.has_value() == theirs) {
      auto& counts = agreed[c.layer];
      ++(theirs ? counts.first : counts.second);
      continue;
    }
    const auto reason = designReason(c, ours);
    // A disagreement no rule of ours explains is a failure, reported with both texts so the case
    // can be rebuilt.
    if (!reason) {
      ADD_FAILURE() << "layer " << c.layer << ": ours "
                    << (ours ? std::string("pass") : ours.error().text()) << ", the tool "
                    << (theirs ? "passes" : "fails") << "\nsignature " << c.signature << "\npubkey "
                    << c.pubkey;
      continue;
    }
    ++byDesign[*reason];
  }

  std::printf("%zu cases\n", cases.size());
  for (const auto& [layer, counts] : agreed) {
    std::printf("  agreed %-17s %3d pass, %3d fail\n", layer.c_str(), counts.first, counts.second);
  }
  for (const auto& [reason, count] : byDesign)
    std::printf("  differ %3d  %s\n", count, reason.c_str());
  // Every layer was compared, and damage at each was seen to fail; rewriting
  // the lines alone leaves the content whole.
  for (const auto& layer : kLayers) {
    // Rewriting the lines alone leaves the content intact, so for that layer an agreed pass is
    // required; every other layer must show at least one agreed failure.
    EXPECT_GT(layer == "lines" ? agreed[layer].first : agreed[layer].second, 0) << layer;
  }
  EXPECT_GT(agreed["none"].first, 0);
}

}  // namespace
}  // namespace vaelt::update
