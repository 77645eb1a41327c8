// Hostile PAC scripts that spend their time inside the engine's built-ins: each one ends
// at its deadline, and its worker is idle again afterwards, not still busy in a built-in
// that never looks at the interrupt.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <latch>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pac/hostile_scripts.h"
#include "pac/pac_pool.h"
#include "pac/pac_stop.h"
#include "route_printers.h"
#include "util/proc_tasks.h"

namespace corvane::pac {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;
using testing::Hostile;
using testing::hostile_script;
using testing::kHostile;
using testing::kHuge;

// CPU time (user + system, in clock ticks) of each thread of this process named
// "corvane-pac", by thread id.
std::map<std::string, std::uint64_t> pac_thread_cpu() {
  std::map<std::string, std::uint64_t> cpu;
  for (const std::string& tid : corvane::testing::task_ids()) {
    const std::optional<std::string> stat = corvane::testing::task_line(tid, "stat");
    if (!stat) continue;  // the thread has just ended
    const std::string& line = *stat;
    const std::size_t open = line.find('(');
    const std::size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || line.substr(open + 1, close - open - 1) != "corvane-pac") {
      continue;
    }
    std::istringstream fields(line.substr(close + 2));
    std::vector<std::string> f;
    for (std::string s; fields >> s;) f.push_back(s);
    // After the name: state is field 3 of the file, utime 14 and stime 15.
    if (f.size() < 13) continue;
    cpu[tid] = std::stoull(f[11]) + std::stoull(f[12]);
  }
  return cpu;
}

// Waits until a stretch of `window` passes in which no corvane-pac thread uses any CPU;
// false when that has not happened within `limit`.
bool pac_threads_go_idle(std::chrono::milliseconds limit, std::chrono::milliseconds window = 1s) {
  const auto until = steady_clock::now() + limit;
  auto before = pac_thread_cpu();
  while (steady_clock::now() < until) {
    std::this_thread::sleep_for(window);
    const auto after = pac_thread_cpu();
    bool busy = false;
    for (const auto& [tid, ticks] : after) {
      const auto was = before.find(tid);
      if (was != before.end() && ticks > was->second) busy = true;
    }
    if (!busy) return true;
    before = after;
  }
  return false;
}

PacResult evaluate(const std::string& script, std::chrono::nanoseconds timeout, const std::shared_ptr<PacPool>& pool) {
  PacPolicy policy;
  policy.timeout = timeout;
  return evaluate_pac_in_pool(PacRequest{timeout, policy, script, "http://www.example.com/", "www.example.com"},
                              timeout, pool);
}

class PacContainment : public ::testing::TestWithParam<Hostile> {};

constexpr auto kBudget = 500ms;

TEST_P(PacContainment, EndsAtTheDeadlineAndFreesItsWorker) {
  if (!stop_available()) GTEST_SKIP() << "this build cannot stop a script from outside";
  const Hostile& h = GetParam();
  // A pool of its own, with a slot for the case: nothing else waits on it.
  const auto pool = std::make_shared<PacPool>(1, 200ms);
  const PacResult got = evaluate(hostile_script(h), kBudget, pool);
  // A fast machine may meet the memory limit before the deadline: that failure ends the
  // evaluation as well.
  EXPECT_TRUE(got == PacResult(std::unexpected(errors::PacTimeout{kBudget})) ||
              (!got && got.error().get<errors::PacEvaluation>() != nullptr))
      << (got ? "steps" : debug_string(got.error()));
  // The worker stops as well: its CPU time stands still soon after (not after the loop
  // the script started has run its course).
  EXPECT_TRUE(pac_threads_go_idle(30s)) << "a corvane-pac thread is still busy";
  // And its slot is free for an ordinary evaluation.
  EXPECT_EQ(evaluate("function FindProxyForURL() { return 'DIRECT'; }", 10s, pool),
            PacResult(std::vector{RouteStep::direct()}));
}

INSTANTIATE_TEST_SUITE_P(Hostile, PacContainment, ::testing::ValuesIn(kHostile),
                         [](const ::testing::TestParamInfo<Hostile>& param_info) {
                           return std::string(param_info.param.name);
                         });

// How long the corvane-pac threads go on using CPU from now: the time until a stretch of
// `window` passes in which none of them uses any, or nullopt when that has not happened
// within `limit`. Read every 50 ms, so the answer is late by at most that much.
std::optional<std::chrono::milliseconds> pac_threads_busy_for(std::chrono::milliseconds limit,
                                                               std::chrono::milliseconds window = 300ms) {
  const auto start = steady_clock::now();
  auto last_seen_busy = start;
  auto before = pac_thread_cpu();
  while (steady_clock::now() - start < limit) {
    std::this_thread::sleep_for(50ms);
    const auto now = steady_clock::now();
    const auto after = pac_thread_cpu();
    for (const auto& [tid, ticks] : after) {
      const auto was = before.find(tid);
      if (was != before.end() && ticks > was->second) last_seen_busy = now;
    }
    before = after;
    if (now - last_seen_busy >= window) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(last_seen_busy - start);
    }
  }
  return std::nullopt;
}

struct HostLoop {
  const char* name;
  const char* body;  // runs inside FindProxyForURL
};

void PrintTo(const HostLoop& h, std::ostream* os) { *os << h.name; }

// Loops whose time goes almost all into host functions, each call on a text of megabytes:
// the stop comes due while a host function runs, where it cannot be taken.
constexpr HostLoop kHostLoops[] = {
    {"ShExpMatchWithQuestionMark", "var s = 'a'.repeat(1e6); for (;;) shExpMatch(s, '*a?b')"},
    {"DnsDomainLevels", "var s = 'a.'.repeat(1e7); for (;;) dnsDomainLevels(s)"},
    {"DnsDomainIs", "var s = 'a'.repeat(2e7); for (;;) dnsDomainIs(s, s)"},
};

class PacHostFunctionLoop : public ::testing::TestWithParam<HostLoop> {};

// The worker is idle again soon after its caller got the timeout: a stop that came due
// inside a host function is taken when that returns, and no single call runs long.
TEST_P(PacHostFunctionLoop, FreesItsWorkerSoonAfterTheTimeout) {
  if (!stop_available()) GTEST_SKIP() << "this build cannot stop a script from outside";
  constexpr auto kLoopBudget = 300ms;
  // Generous for a slow or emulated machine; the loops used to keep their worker for
  // seconds, sometimes tens of seconds.
  constexpr auto kIdleWithin = 2500ms;
  const auto pool = std::make_shared<PacPool>(1, 200ms);
  const std::string script = std::string("function FindProxyForURL() { ") + GetParam().body + "; return 'DIRECT'; }";
  const PacResult got = evaluate(script, kLoopBudget, pool);
  EXPECT_EQ(got, PacResult(std::unexpected(errors::PacTimeout{kLoopBudget})))
      << (got ? "steps" : debug_string(got.error()));
  const auto busy = pac_threads_busy_for(60s);
  ASSERT_TRUE(busy) << "a corvane-pac thread is still busy a minute after the timeout";
  RecordProperty("busy_ms", static_cast<int>(busy->count()));
  EXPECT_LT(*busy, kIdleWithin) << "the worker stayed busy for " << busy->count() << " ms after the timeout";
  EXPECT_EQ(evaluate("function FindProxyForURL() { return 'DIRECT'; }", 10s, pool),
            PacResult(std::vector{RouteStep::direct()}));
}

INSTANTIATE_TEST_SUITE_P(HostLoops, PacHostFunctionLoop, ::testing::ValuesIn(kHostLoops),
                         [](const ::testing::TestParamInfo<HostLoop>& param_info) {
                           return std::string(param_info.param.name);
                         });

// As many runaway calls at once as the process's pool has slots: each ends, and an
// ordinary route afterwards still gets a slot and its answer.
TEST(PacContainmentPool, RunawayCallsInEverySlotLeaveThePoolUsable) {
  if (!stop_available()) GTEST_SKIP() << "this build cannot stop a script from outside";
  constexpr auto kPoolBudget = 3s;
  const std::shared_ptr<PacPool>& pool = PacPool::create();
  const std::size_t n = pool->limit();
  const std::string runaway =
      std::string("function FindProxyForURL() { ") + kHuge + "Array.prototype.join.call(L, ''); return 'DIRECT'; }";
  const std::string sparse =
      "function FindProxyForURL() { var a = [1]; a.length = 2 ** 32 - 1; for (;;) try { a.sort(); } catch (e) {} }";
  std::vector<PacResult> results(n);
  {
    std::latch start(static_cast<std::ptrdiff_t>(n));
    std::vector<std::jthread> callers;
    for (std::size_t i = 0; i < n; ++i) {
      callers.emplace_back([&, i] {
        start.arrive_and_wait();
        results[i] = evaluate(i % 2 == 0 ? runaway : sparse, kPoolBudget, pool);
      });
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[i], PacResult(std::unexpected(errors::PacTimeout{kPoolBudget})));
  }
  EXPECT_TRUE(pac_threads_go_idle(30s)) << "a corvane-pac thread is still busy";
  EXPECT_EQ(evaluate("function FindProxyForURL() { return 'DIRECT'; }", 5s, pool),
            PacResult(std::vector{RouteStep::direct()}));
}

}  // namespace
}  // namespace corvane::pac
