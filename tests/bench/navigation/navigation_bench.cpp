// Cost of the window rules on the main thread: the scheme rule alone, and a
// whole navigation that leaves the remembered tenant unchanged.
// Run: build/tests/bench/navigation/navigation_bench
// The counter allocs/call must read 0 for the scheme rule.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "shell/navigation.hpp"
#include "shell/navigation_fakes.hpp"

namespace {

std::atomic<std::size_t> allocations{0};

}  // namespace

// Every heap allocation of the binary goes through here and is counted. Kept
// out of line so the compiler does not pair the free with a new it can see.
[[gnu::noinline]] void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* block) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace vaelt::shell {
namespace {

void reportAllocations(benchmark::State& state, std::size_t before, std::size_t calls) {
  const std::size_t counted = allocations.load(std::memory_order_relaxed) - before;
  state.counters["allocs/call"] =
      benchmark::Counter(static_cast<double>(counted) / static_cast<double>(calls));
}

void schemeRule(benchmark::State& state) {
  // The schemes a window meets, the kept ones and the handed-over ones.
  const url::Url targets[] = {
      fakes::parseUrl("https://acme.vaelt.test/projects/7"),
      fakes::parseUrl("http://news.example/"),
      fakes::parseUrl("about:blank"),
      fakes::parseUrl("mailto:support@vaelt.test"),
      fakes::parseUrl("data:text/plain,hi"),
      fakes::parseUrl("tel:+81312345678"),
  };
  std::size_t calls = 0;
  const std::size_t before = allocations.load(std::memory_order_relaxed);
  for (auto _ : state) {
    for (const url::Url& target : targets) {
      benchmark::DoNotOptimize(isAllowedNavigationScheme(target.scheme()));
      benchmark::DoNotOptimize(isSilentNewWindowScheme(target.scheme()));
    }
    calls += 2 * std::size(targets);
  }
  reportAllocations(state, before, calls);
  state.SetItemsProcessed(static_cast<std::int64_t>(calls));
}
BENCHMARK(schemeRule);

void navigation(benchmark::State& state, const char* address) {
  fakes::TempDir folder;
  fakes::FakeShell shell(folder.path());
  NavigationHandler handler{shell.handle, "vaelt.test", loadTenantStore(shell.handle)};
  const url::Url enter = fakes::parseUrl("https://acme.vaelt.test/");
  onNavigation(handler, enter);  // the tenant is remembered from here on
  const url::Url target = fakes::parseUrl(address);
  std::size_t calls = 0;
  const std::size_t before = allocations.load(std::memory_order_relaxed);
  for (auto _ : state) {
    benchmark::DoNotOptimize(onNavigation(handler, target));
    ++calls;
  }
  reportAllocations(state, before, calls);
  state.SetItemsProcessed(static_cast<std::int64_t>(calls));
}
BENCHMARK_CAPTURE(navigation, sameTenant, "https://acme.vaelt.test/projects/7?tab=files#top");
BENCHMARK_CAPTURE(navigation, foreignHost, "https://login.example/authorize");

}  // namespace
}  // namespace vaelt::shell

BENCHMARK_MAIN();
