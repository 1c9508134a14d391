// Reads manifests of about 1 MiB in four shapes as the update check reads a
// body (readManifest), and the same bytes with the JSON library's plain
// parser, which builds the whole value. Prints the best time of each over
// the rounds, their ratio (goal: at most 2), and the peak heap each needed
// above what was held before, as a multiple of the body (goal: at most 20).
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "lib/json/json.hpp"
#include "update/manifest.hpp"

namespace {

std::atomic<std::size_t> heapNow = 0;
std::atomic<std::size_t> heapPeak = 0;

void note(std::size_t grown) {
  const std::size_t now = heapNow.fetch_add(grown) + grown;
  std::size_t peak = heapPeak.load();
  while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

// Kept out of line so the compiler does not pair the free with a new it can
// see.
[[gnu::noinline]] void* operator new(std::size_t size) {
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) throw std::bad_alloc();
  note(::malloc_usable_size(memory));
  return memory;
}
[[gnu::noinline]] void operator delete(void* memory) noexcept {
  if (memory != nullptr) heapNow.fetch_sub(::malloc_usable_size(memory));
  std::free(memory);
}
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept {
  operator delete(memory);
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kBody = std::size_t{1} << 20;

const std::string kEntry =
    R"("platforms":{"windows-x86_64-nsis":{"url":"https://download.vaelt.jp/v.exe","signature":"c2ln"}})";

// A valid manifest whose ignored key "x" holds `parts` of `piece` (joined
// by commas, inside `open` and `close`) until the body is about 1 MiB.
std::string manifest(const std::string& open, const std::string& piece, const std::string& close) {
  std::string body = R"({"version":"1.4.0",)" + kEntry + R"(,"x":)" + open;
  const std::size_t tail = close.size() + 1;
  bool first = true;
  while (body.size() + piece.size() + 1 + tail <= kBody) {
    if (!first) body += ',';
    body += piece;
    first = false;
  }
  return body + close + "}";
}

std::string membersOf(std::size_t count, std::size_t width) {
  std::string body = R"({"version":"1.4.0",)" + kEntry + R"(,"x":{)";
  for (std::size_t i = 0; i < count; ++i) {
    std::string key = std::to_string(i);
    key.insert(0, width - key.size(), '0');
    body += (i > 0 ? ",\"k" : "\"k") + key + "\":{}";
  }
  return body + "}}";
}

struct Shape {
  const char* name;
  std::string body;
};

struct Run {
  double ms = 1e300;
  std::size_t peak = 0;
};

template <class Read>
Run measure(int rounds, Read read) {
  Run run;
  for (int round = 0; round < rounds; ++round) {
    const std::size_t before = heapNow.load();
    heapPeak = before;
    const auto start = Clock::now();
    const bool ok = read();
    run.ms = std::min(run.ms, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    run.peak = std::max(run.peak, heapPeak.load() - before);
    if (!ok) {
      std::fputs("a shape did not read\n", stderr);
      std::exit(1);
    }
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  // 126 arrays in each element of x's array: 128 open at once with the
  // manifest and x's own array, the deepest a body may go.
  const std::vector<Shape> shapes = {
      {"deep to the limit",
       manifest("[", std::string(126, '[') + std::string(126, ']'), "]")},
      {"80,000 members", membersOf(80'000, 7)},
      {"60,000 elements", manifest("[", R"({"id":"0000000"})", "]")},
      {"flat", manifest(R"(")", std::string(64, 'n'), R"(")")},
  };
  std::printf("best of %d rounds; heap peaks above the heap before, as a multiple of the body\n",
              rounds);
  std::printf("%-18s %9s %9s %9s %6s %12s %12s\n", "shape", "body KiB", "ours ms", "plain ms",
              "ratio", "ours heap", "plain heap");
  bool met = true;
  for (const auto& shape : shapes) {
    const Run ours = measure(rounds, [&] { return vaelt::update::readManifest(shape.body).has_value(); });
    const Run plain = measure(rounds, [&] {
      return !nlohmann::json::parse(shape.body, nullptr, false).is_discarded();
    });
    const double size = static_cast<double>(shape.body.size());
    const double ratio = ours.ms / plain.ms;
    const double oursHeap = static_cast<double>(ours.peak) / size;
    const double plainHeap = static_cast<double>(plain.peak) / size;
    std::printf("%-18s %9.0f %9.2f %9.2f %6.2f %11.1fx %11.1fx\n", shape.name, size / 1024,
                ours.ms, plain.ms, ratio, oursHeap, plainHeap);
    met = met && ratio <= 2.0 && oursHeap <= 20.0;
  }
  std::printf("goals (time at most 2x the plain parser's, heap at most 20x the body): %s\n",
              met ? "met" : "NOT met");
  return met ? 0 : 1;
}
