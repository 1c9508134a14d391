// What starting another program costs the thread that starts it, in a
// process holding 0, 512 and 2048 MiB of written memory (the program with
// its web engine holds hundreds): the program's start, which shares the
// process's memory until exec, against a fork and exec of the same program,
// which copies the process's page tables first.
// Run: build/tests/bench/spawn/spawn_bench
// The start's time must not grow with the memory held.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "desktop/process.hpp"

namespace vaelt::desktop {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// Memory written through, so that every page is the process's own.
std::unique_ptr<char[]> holdMemory(std::size_t mebibytes) {
  auto held = std::make_unique_for_overwrite<char[]>(mebibytes * kMiB + 1);
  std::memset(held.get(), 1, mebibytes * kMiB + 1);
  return held;
}

void reap(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
}

void programStart(benchmark::State& state) {
  const auto held = holdMemory(static_cast<std::size_t>(state.range(0)));
  std::string program = "/bin/true";
  char* argv[] = {program.data(), nullptr};
  for (auto _ : state) {
    const auto started = spawnProgram(program, argv, false);
    state.PauseTiming();
    if (!started) {
      state.SkipWithError(started.error().text().c_str());
      break;
    }
    reap(*started);
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(held.get());
}

void forkAndExec(benchmark::State& state) {
  const auto held = holdMemory(static_cast<std::size_t>(state.range(0)));
  std::string program = "/bin/true";
  char* argv[] = {program.data(), nullptr};
  for (auto _ : state) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::execv(argv[0], argv);
      ::_exit(127);
    }
    state.PauseTiming();
    reap(child);
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(held.get());
}

BENCHMARK(programStart)->Arg(0)->Arg(512)->Arg(2048)->Unit(benchmark::kMicrosecond);
BENCHMARK(forkAndExec)->Arg(0)->Arg(512)->Arg(2048)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vaelt::desktop

BENCHMARK_MAIN();
