// PAC evaluation: the engine alone (with and without a runtime made beforehand), the
// pool's hand-off, and throughput through the process-wide pool with several callers.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pac/pac_engine.h"
#include "pac/pac_pool.h"
#include "util/channel.h"

namespace corvane::pac {
namespace {

using std::chrono::steady_clock;

const std::string& corporate_script() {
  static const std::string script = [] {
    std::ifstream in(CORVANE_BENCH_DATA "/corporate.pac");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }();
  return script;
}

const std::string kTrivial = "function FindProxyForURL(url, host) { return 'DIRECT'; }";

// A script that spends its time in the engine's String, Array, RegExp and JSON built-ins
// (a few hundred calls per evaluation): what calling a built-in costs shows here.
const std::string kBuiltinHeavy =
    "function FindProxyForURL(url, host) {"
    " var parts = host.toLowerCase().split('.'), seen = [];"
    " for (var i = 0; i < 50; i++) {"
    "  seen.push(parts.slice(-2).join('.').padEnd(8, '_').indexOf('example') + i);"
    "  if (/^(www|wiki)\\./.test(host) && url.startsWith('https')) seen.reverse();"
    " }"
    " return JSON.parse(JSON.stringify({ r: 'DIRECT', n: seen.length })).r; }";

struct Request {
  std::string url;
  std::string host;
};

// The URLs of bench/pac_compare.py, in the same order: direct, partner, default proxy.
const std::vector<Request>& requests() {
  static const std::vector<Request> list = {
      {"http://intranet/", "intranet"},
      {"https://wiki.corp.example.com/", "wiki.corp.example.com"},
      {"http://10.1.2.3/status", "10.1.2.3"},
      {"https://shop.partner-one.example/", "shop.partner-one.example"},
      {"http://www.example.org/index.html", "www.example.org"},
      {"https://www.example.net/", "www.example.net"},
      {"ftp://files.example.org/pub/", "files.example.org"},
      {"http://download.windowsupdate.com/x/y.cab", "download.windowsupdate.com"},
  };
  return list;
}

PacPolicy bench_policy() {
  PacPolicy policy;
  policy.now = WallTime{1700000000, 0};  // a Tuesday afternoon: the time rules do not match
  return policy;
}

void check(benchmark::State& state, const PacResult& r) {
  if (!r) state.SkipWithError(debug_string(r.error()).c_str());
}

// A runtime and context made, nothing run.
void BM_PacRuntimeCreate(benchmark::State& state) {
  for (auto _ : state) {
    auto runtime = PacRuntime::create();
    benchmark::DoNotOptimize(runtime);
  }
}
BENCHMARK(BM_PacRuntimeCreate)->Unit(benchmark::kMicrosecond);

// One evaluation as a worker's first job does it: the runtime is made on the way.
void BM_PacEvaluateCold(benchmark::State& state) {
  const PacPolicy policy = bench_policy();
  std::size_t i = 0;
  for (auto _ : state) {
    const Request& r = requests()[i++ % requests().size()];
    check(state, run_pac_script(corporate_script(), r.url, r.host, policy, steady_clock::now() + std::chrono::seconds(5)));
  }
}
BENCHMARK(BM_PacEvaluateCold)->Unit(benchmark::kMicrosecond);

// One evaluation on a runtime made beforehand, as a worker's later jobs run; only the
// evaluation is timed (a worker drops the spent runtime after passing the answer on).
void run_warm(benchmark::State& state, const std::string& script) {
  const PacPolicy policy = bench_policy();
  std::size_t i = 0;
  for (auto _ : state) {
    auto runtime = PacRuntime::create();
    const Request& r = requests()[i++ % requests().size()];
    const auto start = steady_clock::now();
    const PacResult got = run_pac_script_in(*runtime, script, r.url, r.host, policy, start + std::chrono::seconds(5));
    state.SetIterationTime(std::chrono::duration<double>(steady_clock::now() - start).count());
    check(state, got);
  }
}
void BM_PacEvaluateWarm(benchmark::State& state) { run_warm(state, corporate_script()); }
BENCHMARK(BM_PacEvaluateWarm)->UseManualTime()->Unit(benchmark::kMicrosecond);
void BM_PacEvaluateWarmTrivial(benchmark::State& state) { run_warm(state, kTrivial); }
BENCHMARK(BM_PacEvaluateWarmTrivial)->UseManualTime()->Unit(benchmark::kMicrosecond);
void BM_PacEvaluateWarmBuiltins(benchmark::State& state) { run_warm(state, kBuiltinHeavy); }
BENCHMARK(BM_PacEvaluateWarmBuiltins)->UseManualTime()->Unit(benchmark::kMicrosecond);

PacResult through_pool(const std::string& script, const Request& r, const PacPolicy& policy) {
  return evaluate_pac_in_pool(PacRequest{*policy.timeout, policy, script, r.url, r.host}, *policy.timeout,
                              PacPool::create());
}

// A call through the pool that finds its worker ready (it has made its next runtime):
// the caller pauses between calls, untimed. Minus BM_PacEvaluateWarm(Trivial), this is
// the hand-off: slot, job channel, wake-up, reply.
void run_pool_spaced(benchmark::State& state, const std::string& script) {
  const PacPolicy policy = bench_policy();
  std::size_t i = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    const Request& r = requests()[i++ % requests().size()];
    const auto start = steady_clock::now();
    const PacResult got = through_pool(script, r, policy);
    state.SetIterationTime(std::chrono::duration<double>(steady_clock::now() - start).count());
    check(state, got);
  }
}
void BM_PacPoolCall(benchmark::State& state) { run_pool_spaced(state, corporate_script()); }
BENCHMARK(BM_PacPoolCall)->UseManualTime()->Unit(benchmark::kMicrosecond);
void BM_PacPoolCallTrivial(benchmark::State& state) { run_pool_spaced(state, kTrivial); }
BENCHMARK(BM_PacPoolCallTrivial)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Back-to-back calls from each of N callers: per-call time and calls per second overall.
void BM_PacPoolThroughput(benchmark::State& state) {
  const PacPolicy policy = bench_policy();
  std::size_t i = static_cast<std::size_t>(state.thread_index());
  for (auto _ : state) {
    check(state, through_pool(corporate_script(), requests()[i++ % requests().size()], policy));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PacPoolThroughput)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime()->Unit(
    benchmark::kMicrosecond);

// What waking a thread blocked on another thread costs: a message sent on a channel to a
// thread waiting in recv(), which answers on a second channel to this one, also waiting.
// One iteration is a round trip, two wake-ups; a pool call pays the same two (the worker
// woken by the job, the caller by the answer).
void BM_ThreadWakeRoundTrip(benchmark::State& state) {
  auto [to_sender, to_receiver] = util::make_channel<int>();
  auto [back_sender, back_receiver] = util::make_channel<int>();
  std::thread echo([rx = std::move(to_receiver), tx = std::move(back_sender)]() mutable {
    while (auto got = rx.recv()) {
      if (*got < 0 || !tx.try_send(*got)) return;
    }
  });
  int n = 0;
  for (auto _ : state) {
    (void)to_sender.try_send(n++);
    benchmark::DoNotOptimize(back_receiver.recv());
  }
  (void)to_sender.try_send(-1);
  echo.join();
}
BENCHMARK(BM_ThreadWakeRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane::pac
