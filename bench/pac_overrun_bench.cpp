// How long after its deadline each hostile script of the containment tests still runs: the
// time from the deadline to the moment the evaluation gives its thread back (negative when
// the memory limit ended it first). Counters per script: the median and the largest of
// the rounds, in milliseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "pac/hostile_scripts.h"
#include "pac/pac_engine.h"

namespace corvane::pac {
namespace {

using std::chrono::steady_clock;

constexpr auto kBudget = std::chrono::milliseconds(100);

void BM_PacOverrun(benchmark::State& state, const testing::Hostile* hostile) {
  const std::string script = testing::hostile_script(*hostile);
  std::vector<double> late_ms;
  for (auto _ : state) {
    const auto deadline = steady_clock::now() + kBudget;
    auto got = run_pac_script(script, "http://www.example.com/", "www.example.com", {}, deadline);
    const auto ended = steady_clock::now();
    benchmark::DoNotOptimize(got);
    late_ms.push_back(std::chrono::duration<double, std::milli>(ended - deadline).count());
  }
  std::ranges::sort(late_ms);
  state.counters["late_ms_median"] = late_ms[late_ms.size() / 2];
  state.counters["late_ms_max"] = late_ms.back();
}

const bool kRegistered = [] {
  for (const testing::Hostile& hostile : testing::kHostile) {
    benchmark::RegisterBenchmark(std::string("BM_PacOverrun/") + hostile.name, BM_PacOverrun, &hostile)
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
}  // namespace corvane::pac
