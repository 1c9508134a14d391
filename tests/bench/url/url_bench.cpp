// Parses one corpus of URLs with our parser and with Node's URL class in the
// same run and prints nanoseconds per URL for each and the ratio. The corpus
// is generated from a fixed seed: mostly everyday web addresses (paths,
// queries, fragments, ports), with some credentials, IPv4 and IPv6 hosts,
// percent-escapes, international domains and failures mixed in.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "lib/url/seeded_random.hpp"
#include "lib/url/url.hpp"

namespace {

// The seed 42 makes every run build the same corpus. Each optional part is decided by a separate
// draw from random.below, so credentials, a port, zero or more path segments, a query and a
// fragment come and go independently.
std::vector<std::string> makeCorpus(std::size_t size) {
  // The host with escaped bytes is split into two literals because a hex escape runs on through
  // any following hex digits, and the 'c' of "cher" would otherwise be absorbed into the escape.
  static constexpr std::array<std::string_view, 12> kHosts = {"example.com",
                                                              "www.vaelt.jp",
                                                              "tenant-42.vaelt.jp",
                                                              "cdn.example.org",
                                                              "API.Example.COM",
                                                              "192.168.0.1",
                                                              "[2001:db8::1]",
                                                              "localhost",
                                                              "b\xC3\xBC"
                                                              "cher.de",
                                                              "xn--fa-hia.de",
                                                              "sub.domain.example.co.uk",
                                                              "0x7f.1"};
  static constexpr std::array<std::string_view, 10> kSegments = {
      "dashboard", "api", "v1", "users", "12345", "index.html", "assets", "a%20b", "..", "."};
  static constexpr std::array<std::string_view, 6> kQueries = {
      "q=url+parser", "page=2&sort=desc", "utm_source=x&utm_medium=y", "id=%E2%9C%93", "a=1", ""};
  // "https" is listed twice so that it is drawn about twice as often as each other scheme.
  static constexpr std::array<std::string_view, 5> kSchemes = {"https", "https", "http", "wss",
                                                               "file"};
  vaelt::url::testing::SeededRandom random(42);
  std::vector<std::string> corpus;
  corpus.reserve(size);
  while (corpus.size() < size) {
    std::string url(random.pick(kSchemes));
    url += "://";
    if (random.below(20) == 0) url += "user:pass@";
    url += random.pick(kHosts);
    if (random.below(6) == 0) url += ":8443";
    for (std::size_t i = 0, n = random.below(5); i < n; ++i) {
      url += "/";
      url += random.pick(kSegments);
    }
    if (random.below(3) == 0) url += "?" + std::string(random.pick(kQueries));
    if (random.below(5) == 0) url += "#section-2";
    // The whole URL is replaced only after all of its draws are made, so a failure case does not
    // shift the random sequence for the URLs that follow.
    if (random.below(50) == 0) url = "http://[::1";  // a failure now and then
    corpus.push_back(std::move(url));
  }
  return corpus;
}

double oursNanosecondsPerUrl(const std::vector<std::string>& corpus, int rounds) {
  std::size_t sink = 0;
  double best = 1e300;
  // This runs rounds + 1 passes, and round 0 is a warm-up left out of the minimum at the check
  // below. With the default of 10, that is 11 passes and the best of the last 10.
  for (int round = 0; round <= rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (const auto& text : corpus) {
      const auto url = vaelt::url::Url::parse(text);
      // A failed parse adds 1 to the sink, so every URL changes it, and the sum is read afterwards
      // so the parsing work cannot be dropped.
      sink += url ? url->href().size() : 1;
    }
    const std::chrono::duration<double, std::nano> elapsed =
        std::chrono::steady_clock::now() - start;
    if (round > 0) best = std::min(best, elapsed.count());
  }
  if (sink == 0) std::fputs("nothing parsed\n", stderr);
  // The best whole-pass time is divided by the corpus size; for example, 4 ms for 20000 URLs gives
  // 200 ns per URL.
  return best / static_cast<double>(corpus.size());
}

}  // namespace

int main(int argc, char** argv) {
  // atoi returns 0 for text that is not a number, so std::max turns that into a single round.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const auto corpus = makeCorpus(20000);

  const auto file = std::filesystem::temp_directory_path() / "vaelt-url-bench-corpus.txt";
  {
    std::ofstream out(file, std::ios::binary);
    for (const auto& url : corpus) out << url << '\n';
  }

  const double ours = oursNanosecondsPerUrl(corpus, rounds);
  std::printf("corpus: %zu URLs, best of %d rounds\n", corpus.size(), rounds);
  std::printf("ours: %8.1f ns per URL\n", ours);

  // The script path is a string literal joined with the quotes around it at compile time; the
  // corpus path and the round count follow as arguments.
  const std::string command =
      "node '" VAELT_URL_NODE_BENCH "' '" + file.string() + "' " + std::to_string(rounds);
  FILE* node = popen(command.c_str(), "r");
  char line[64] = {};
  // Only the first line of Node's output is read, and it is taken as its nanoseconds per URL.
  const bool read = node != nullptr && std::fgets(line, sizeof line, node) != nullptr;
  const int status = node != nullptr ? pclose(node) : -1;
  std::filesystem::remove(file);
  // The temporary file is already removed at this point, so a missing node binary or a failing
  // script leaves nothing behind.
  if (!read || status != 0) {
    std::printf("node:  not available, no ratio\n");
    return 1;
  }
  const double theirs = std::atof(line);
  std::printf("node: %8.1f ns per URL\n", theirs);
  std::printf("ratio node/ours: %.2f (above 1: ours is faster)\n", theirs / ours);
  return 0;
}
