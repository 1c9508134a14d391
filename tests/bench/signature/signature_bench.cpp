// Verifies packages of 1 MiB and 256 MiB, signed prehashed ("ED") and legacy
// ("Ed") with the build's test key, with verifyPackageSignature on the bytes
// in memory (as the updater holds them after the download) and with
// `minisign -V` on the same files (a process that reads them from the page
// cache). Prints the best time of each over the rounds and the ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/base64/base64.hpp"
#include "support/files.hpp"
#include "support/keys/minisign_tool.hpp"
#include "update/signature.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using vaelt::testing_support::readFile;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string package(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (std::size_t i = 0; i < size; i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    for (std::size_t k = 0; k < 8 && i + k < size; ++k) {
      bytes[i + k] = static_cast<char>(state >> (8 * k));
    }
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const vaelt::testing_support::MinisignTool tool{VAELT_MINISIGN};
  const vaelt::testing_support::TempDir folder;
  const std::string pubkey = readFile(VAELT_TEST_MINISIGN_PUB_B64);

  std::printf("best of %d rounds; ours verifies bytes in memory, minisign -V reads the file\n",
              rounds);
  std::printf("%-8s %-4s %10s %12s %8s\n", "package", "form", "ours ms", "minisign ms", "ratio");
  bool failed = false;
  for (const std::size_t mebibytes : {1u, 256u}) {
    const std::string bytes = package(mebibytes << 20);
    const auto file = folder.path() / "package";
    std::ofstream(file, std::ios::binary) << bytes;
    const std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             bytes.size());
    for (const bool legacy : {false, true}) {
      const auto signatureFile = folder.path() / "package.sig";
      if (!tool.sign(VAELT_TEST_MINISIGN_KEY, file, signatureFile, "version:1.0.0", legacy)) {
        std::fputs("minisign could not sign\n", stderr);
        return 1;
      }
      const std::string signature = vaelt::base64::encode(readFile(signatureFile));

      double ours = 1e300;
      double theirs = 1e300;
      for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        const auto verified =
            vaelt::update::verifyPackageSignature(view, signature, pubkey, "1.0.0", false);
        ours = std::min(ours, millisecondsSince(start));
        start = Clock::now();
        const bool tools = tool.verifies(VAELT_TEST_MINISIGN_PUB, file, signatureFile);
        theirs = std::min(theirs, millisecondsSince(start));
        if (!verified || !tools) failed = true;
      }
      std::printf("%4zu MiB %-4s %10.2f %12.2f %8.2f\n", mebibytes, legacy ? "Ed" : "ED", ours,
                  theirs, theirs / ours);
    }
  }
  std::printf("ratio = minisign / ours (above 1: ours is faster)\n");
  if (failed) std::fputs("a verification failed\n", stderr);
  return failed ? 1 : 0;
}
