// How far a pattern match overshoots its time limit, and how long a match
// takes that ends early. Each case matches once per iteration against a
// subject of 'a' bytes (written, so every page is real memory); the limit
// counts the thread's CPU time, and so does cpu_ms. Counters: cpu_ms and
// wall_ms of one match, over_pct = how far cpu_ms passes the limit in percent
// (negative: it ended before it), limited = 1 when the match answered the
// limit status. There is no peer: no other implementation has this limit.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/utilities/pattern.h"

namespace {

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// n bytes of 'a', the last one `last`, mapped once per size and kept.
const char* Subject(std::size_t n, char last) {
  void* p =
      mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  auto* bytes = static_cast<char*>(p);
  std::memset(bytes, 'a', n);
  bytes[n - 1] = last;
  return bytes;
}

std::string Repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i)
    out += piece;
  return out;
}

void Run(benchmark::State& state, std::uint32_t kind, std::uint32_t options,
         const std::string& pattern, std::size_t size, char last) {
  const char* subject = Subject(size, last);
  if (subject == nullptr) {
    state.SkipWithError("no memory for the subject");
    return;
  }
  double cpu = 0;
  double wall = 0;
  StatusCode s = kOk;
  for (auto _ : state) {
    const double cpuStart = ThreadCpuMs();
    const auto wallStart = std::chrono::steady_clock::now();
    s = Pattern_Match(&PatternModule, kind, options, pattern.data(),
                      static_cast<std::uint32_t>(pattern.size()), subject,
                      static_cast<std::uint32_t>(size));
    wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart)
               .count();
    cpu = ThreadCpuMs() - cpuStart;
    benchmark::DoNotOptimize(s);
  }
  munmap(const_cast<char*>(subject), size);
  state.counters["cpu_ms"] = cpu;
  state.counters["wall_ms"] = wall;
  state.counters["over_pct"] = (cpu - kPatternTimeLimitMs) * 100.0 / kPatternTimeLimitMs;
  state.counters["limited"] = s == kPatternLimitReached ? 1 : 0;
}

constexpr std::size_t kMiB = 1 << 20;
constexpr std::size_t kGiB = std::size_t{1} << 30;

void Register() {
  const struct {
    const char* name;
    std::uint32_t kind;
    std::uint32_t options;
    std::string pattern;
    std::size_t size;
    char last;
  } cases[] = {
      // Ends early: an answer at the start, a repeat that stops at once.
      {"re_a/1GiB", kPatternRegex, 0, "a", kGiB, 'a'},
      {"re_^a+b/1GiB", kPatternRegex, 0, "^a+b", kGiB, 'a'},
      // A scan of the whole rest that fits, one that does not.
      {"re_a*b/600MiB", kPatternRegex, 0, "a*b", 600 * kMiB, 'b'},
      {"re_a*b/1GiB", kPatternRegex, 0, "a*b", kGiB, 'b'},
      // Run into the limit.
      {"re_a*[^a]/100MiB", kPatternRegex, 0, "a*[^a]", 100 * kMiB, 'a'},
      {"re_a*[^a]/1GiB", kPatternRegex, 0, "a*[^a]", kGiB, 'a'},
      {"re_(a|aa)*[^a]/1GiB", kPatternRegex, 0, "(a|aa)*[^a]", kGiB, 'a'},
      {"re_utf8/1GiB", kPatternRegex, kPatternSlashes, "/a*(?:[^a]|$x)/8", kGiB, 'a'},
      {"re_utf8_\\w*/1GiB", kPatternRegex, kPatternSlashes, "/\\w*(?:[^a]|$x)/8", kGiB, 'a'},
      {"re_[^a]/1GiB", kPatternRegex, 0, "[^a]", kGiB, 'a'},
      {"wc_joker/1GiB", kPatternWildcard, 0, Repeat("a?", 500) + "b", kGiB, 'a'},
      {"wc_literal/1GiB", kPatternWildcard, 0, std::string(100000, 'a') + "b", kGiB, 'a'},
      {"wc_segments500k/1GiB", kPatternWildcard, 0, Repeat("*a", 500000) + "*b", kGiB, 'a'},
      {"wc_segments5M/1GiB", kPatternWildcard, 0, Repeat("*a", 5000000) + "*b", kGiB, 'a'},
      // Many segments that all fit: the answer, not the limit.
      {"wc_segments5M/fits", kPatternWildcard, 0, Repeat("*a", 5000000) + "*b", 5000001, 'b'},
  };
  for (const auto& c : cases) {
    benchmark::RegisterBenchmark(
        c.name,
        [c](benchmark::State& state) { Run(state, c.kind, c.options, c.pattern, c.size, c.last); })
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
