#include "pac/pac_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "lateness.h"
#include "pac/pac_engine.h"
#include "pac/pac_stop.h"
#include "route_printers.h"
#include "util/proc_tasks.h"

namespace corvane {

namespace pac {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;
using testing::kLateness;

const std::vector<RouteStep> kDirect = {RouteStep::direct()};
const std::string kQuick = "function FindProxyForURL(url, host) { return 'DIRECT'; }";
const std::string kForever = "function FindProxyForURL(url, host) { for (;;) {} }";
// Runs for three seconds comparing two long texts, in a loop of too few steps for the engine
// to look at its interrupt handler and allocating nothing once it has made them: unless it
// is stopped from outside, it succeeds long after a deadline of a second.
const std::string kLate =
    "function FindProxyForURL() { var s = 'x'.repeat(2e7), t = 'x'.repeat(2e7), n = 0;"
    " var end = Date.now() + 3000; while (Date.now() < end) { if (s == t) n++; } return 'DIRECT'; }";

// While one exists, a script still inside the engine after its deadline is left to run
// (it is otherwise stopped from outside soon after the deadline), so that a worker stays
// busy well past its caller's budget.
class LongStopGrace {
 public:
  LongStopGrace() { set_stop_grace(std::chrono::hours(1)); }
  ~LongStopGrace() { set_stop_grace(kStopGrace); }
  LongStopGrace(const LongStopGrace&) = delete;
  LongStopGrace& operator=(const LongStopGrace&) = delete;
};

// The threads of this process named "corvane-pac".
int pac_threads() {
  int count = 0;
  for (const corvane::testing::Task& task : corvane::testing::tasks()) {
    if (task.name == "corvane-pac") ++count;
  }
  return count;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto until = steady_clock::now() + limit;
  while (!done()) {
    if (steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

PacRequest request(const std::string& script, std::chrono::nanoseconds timeout) {
  PacPolicy policy;
  policy.timeout = timeout;
  return PacRequest{timeout, policy, script, "http://www.example.com/", "www.example.com"};
}

PacResult evaluate(const std::string& script, std::chrono::nanoseconds timeout, const std::shared_ptr<PacPool>& pool) {
  return evaluate_pac_in_pool(request(script, timeout), timeout, pool);
}

std::shared_ptr<PacPool> small_pool(std::size_t limit, std::chrono::milliseconds idle = 200ms) {
  return std::make_shared<PacPool>(limit, idle);
}

// Every worker of `pool` is idle and has made the runtime of its next job.
bool settled(const std::shared_ptr<PacPool>& pool) {
  const auto idle = pool->idle_workers();
  return idle.size() == pool->live_workers() &&
         std::ranges::all_of(idle, [](const IdleWorkerView& w) { return w.ready; });
}

// Runs for two seconds without a pause for the engine's interrupt handler to stop.
const std::string kTwoSeconds =
    "function FindProxyForURL() { var end = Date.now() + 2000; while (Date.now() < end) {} return 'DIRECT'; }";

// Two callers run `script` at once (each call lasts long enough that they overlap even
// when a loaded machine is slow to schedule one of them); both get DIRECT.
void run_pair(const std::shared_ptr<PacPool>& pool, const std::string& script = kTwoSeconds) {
  std::latch start(2);
  PacResult other;
  std::thread t([&] {
    start.arrive_and_wait();
    other = evaluate(script, 20s, pool);
  });
  start.arrive_and_wait();
  const PacResult mine = evaluate(script, 20s, pool);
  t.join();
  EXPECT_EQ(mine, kDirect);
  EXPECT_EQ(other, kDirect);
}

// Every test here starts in a process of its own (ctest runs one test per process), so
// the workers of earlier tests are not counted; the waits allow for them anyway.
class PacPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(eventually([] { return pac_threads() == 0; }, 40s)); }
};

TEST(PacSlotLimit, FourOrTheProcessorsAvailable) {
  struct Case {
    std::optional<std::size_t> processors;
    std::size_t limit;
  };
  const Case cases[] = {{std::nullopt, 4}, {1, 4}, {2, 4}, {4, 4}, {5, 5}, {8, 8}, {64, 64}};
  for (const Case& c : cases) EXPECT_EQ(pac_slot_limit(c.processors), c.limit);
  const auto available = available_processors();
  ASSERT_TRUE(available);
  EXPECT_GE(*available, 1u);
  EXPECT_LE(*available, std::thread::hardware_concurrency());
  EXPECT_EQ(PacPool::create()->limit(), pac_slot_limit(available));
  EXPECT_EQ(PacPool::create()->idle_timeout(), 30s);
  EXPECT_EQ(PacPool::create().get(), PacPool::create().get());
}

TEST_F(PacPoolTest, ZeroTimeoutStartsNothing) {
  const auto pool = small_pool(4);
  EXPECT_EQ(evaluate(kQuick, 0ns, pool), PacResult(std::unexpected(errors::PacTimeout{0ns})));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(pac_threads(), 0);
}

TEST_F(PacPoolTest, WorkersAreNamedReusedAndLeaveWhenIdle) {
  // Long enough an idle timeout that no worker leaves while this part looks.
  const auto pool = small_pool(4, 60s);
  EXPECT_EQ(evaluate(kQuick, 5s, pool), kDirect);
  ASSERT_TRUE(eventually([&] { return settled(pool); }));
  EXPECT_EQ(pool->live_workers(), 1u);
  EXPECT_EQ(pac_threads(), 1);  // the worker goes by its name
  const std::uint64_t first = pool->idle_workers().front().id;
  // A caller that finds the worker ready hands it the job: the same worker every time.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(evaluate(kQuick, 5s, pool), kDirect);
    ASSERT_TRUE(eventually([&] { return settled(pool); }));
    EXPECT_EQ(pool->idle_workers(), (std::vector<IdleWorkerView>{{first, true}}));
  }
  // Back to back, a caller may find the last worker still making its next runtime and
  // start another instead, but never more than the limit.
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(evaluate(kQuick, 5s, pool), kDirect);
    EXPECT_LE(pool->live_workers(), pool->limit());
  }
  ASSERT_TRUE(eventually([&] { return settled(pool); }));
  EXPECT_EQ(pac_threads(), static_cast<int>(pool->live_workers()));

  // Two at once need two workers; afterwards both are reused, none is added.
  const auto pair_pool = small_pool(4, 60s);
  run_pair(pair_pool);
  ASSERT_TRUE(eventually([&] { return settled(pair_pool); }));
  EXPECT_EQ(pair_pool->live_workers(), 2u);
  run_pair(pair_pool);
  ASSERT_TRUE(eventually([&] { return settled(pair_pool); }));
  EXPECT_EQ(pair_pool->live_workers(), 2u);
}

// Workers leave once their idle timeout has passed without work, not before; a pool whose
// workers have all left starts a new one.
TEST_F(PacPoolTest, WorkersLeaveAfterTheirIdleTimeout) {
  const auto pool = small_pool(4, 2s);
  for (int round = 0; round < 2; ++round) {
    const auto start = steady_clock::now();
    EXPECT_EQ(evaluate(kQuick, 5s, pool), kDirect);
    ASSERT_TRUE(eventually([&] { return pac_threads() == 0 && pool->live_workers() == 0; }, 60s));
    EXPECT_GE(steady_clock::now() - start, 2s) << "a worker left before its idle timeout";
    EXPECT_TRUE(pool->idle_workers().empty());
  }
}

// The most recently idle of the ready workers takes the next job; the others keep their
// places in the list.
TEST_F(PacPoolTest, MostRecentlyIdleReadyWorkerIsReusedFirst) {
  const auto pool = small_pool(4, 60s);
  run_pair(pool);
  ASSERT_TRUE(eventually([&] { return settled(pool); }));
  const auto before = pool->idle_workers();
  ASSERT_EQ(before.size(), 2u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(evaluate(kQuick, 5s, pool), kDirect);
    ASSERT_TRUE(eventually([&] { return settled(pool); }));
    // Had the other worker run the job, it would now be listed last.
    EXPECT_EQ(pool->idle_workers(), before);
  }
}

TEST_F(PacPoolTest, ScriptThatNeverReturnsTimesOut) {
  const auto pool = small_pool(4);
  struct Case {
    std::string script;
    std::chrono::milliseconds timeout;
  };
  const Case cases[] = {
      {kForever, 200ms},
      {"for (;;) {}", 200ms},  // still loading
      {"function FindProxyForURL() { try { for (;;) {} } catch (e) { return 'DIRECT'; } }", 300ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const auto start = steady_clock::now();
    EXPECT_EQ(evaluate(c.script, c.timeout, pool), PacResult(std::unexpected(errors::PacTimeout{c.timeout})));
    const auto elapsed = steady_clock::now() - start;
    EXPECT_GE(elapsed, c.timeout);
    EXPECT_LT(elapsed, c.timeout + kLateness);
  }
  // The interrupted workers are free again.
  EXPECT_EQ(evaluate(kQuick, 5s, pool), kDirect);
}

TEST_F(PacPoolTest, NoSlotFreeWithinTheBudget) {
  const auto pool = small_pool(2);
  std::vector<PacResult> busy(2);
  std::vector<std::thread> callers;
  // Budgets long enough that both slots are still taken when the third caller has given
  // up, even on a machine too busy to run the test thread for seconds.
  static constexpr auto kBusy = 15s;
  for (PacResult& r : busy) callers.emplace_back([&r, &pool] { r = evaluate(kForever, kBusy, pool); });
  // A worker starts only after its caller has taken a slot.
  ASSERT_TRUE(eventually([] { return pac_threads() == 2; }));

  const auto start = steady_clock::now();
  EXPECT_EQ(evaluate(kQuick, 1s, pool), PacResult(std::unexpected(errors::PacSaturated{1s, 2})));
  const auto elapsed = steady_clock::now() - start;
  EXPECT_GE(elapsed, 1s);
  EXPECT_LT(elapsed, 1s + kLateness);
  EXPECT_EQ(Error(errors::PacSaturated{1s, 2}).to_string(), "no PAC evaluation slot came free within 1s (2 still running)");

  for (std::thread& t : callers) t.join();
  for (const PacResult& r : busy) EXPECT_EQ(r, PacResult(std::unexpected(errors::PacTimeout{kBusy})));
  EXPECT_EQ(evaluate(kQuick, 5s, pool), kDirect);
}

TEST_F(PacPoolTest, WaitingCallerGetsTheSlotThatComesFree) {
  // No worker leaves while the test looks, however slowly it runs.
  const auto pool = small_pool(1, 60s);
  PacResult first;
  std::thread t([&] { first = evaluate(kForever, 3s, pool); });
  EXPECT_TRUE(eventually([&] { return pool->slots_in_use() == 1; }));
  // Waits for the one slot, which comes free after about three seconds, and reuses the
  // same worker.
  EXPECT_EQ(evaluate(kQuick, 30s, pool), kDirect);
  t.join();
  EXPECT_EQ(first, PacResult(std::unexpected(errors::PacTimeout{3s})));
  EXPECT_EQ(pool->live_workers(), 1u);
  EXPECT_EQ(pac_threads(), 1);
}

TEST_F(PacPoolTest, ResultAfterTheDeadlineIsDropped) {
  const LongStopGrace busy_past_the_deadline;
  const auto pool = small_pool(1);
  const auto start = steady_clock::now();
  EXPECT_EQ(evaluate(kLate, 1s, pool), PacResult(std::unexpected(errors::PacTimeout{1s})));
  EXPECT_LT(steady_clock::now() - start, 1s + kLateness);
  // The slot is given back once the worker is done.
  EXPECT_EQ(evaluate(kQuick, 30s, pool), kDirect);
}

TEST(PacJob, ErrorsAtOrAfterTheDeadlineAreTimeouts) {
  struct Case {
    std::string script;
    std::chrono::milliseconds deadline_from_now;
    PacResult want;
  };
  const std::vector<Case> cases = {
      // The engine stops a script that runs past the deadline before it can finish.
      {kQuick, -1s, std::unexpected(errors::PacTimeout{250ms})},
      {"function FindProxyForURL() { throw 'late'; }", -1s, std::unexpected(errors::PacTimeout{250ms})},
      {"function FindProxyForURL() { return 'nothing'; }", -1s, std::unexpected(errors::PacTimeout{250ms})},
      {"function FindProxyForURL() { throw 'early'; }", 1h,
       std::unexpected(errors::PacEvaluation{"FindProxyForURL failed: early"})},
      {"function FindProxyForURL() { return 'nothing'; }", 1h,
       std::unexpected(errors::PacInvalidResult{"nothing"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    for (const bool prepared : {false, true}) {
      std::optional<PacRuntime> runtime;
      if (prepared) runtime.emplace(std::move(PacRuntime::create().value()));
      auto [sender, receiver] = util::make_channel<PacResult>();
      PacJob job{request(c.script, 250ms), steady_clock::now() + c.deadline_from_now, std::move(sender),
                 SlotGuard(nullptr)};
      const PacResult got = job.run(runtime);
      EXPECT_EQ(got, c.want) << (got ? "steps" : debug_string(got.error()));
    }
  }
}

// Runs `body` in a child process and answers its exit status (0 for success).
int in_child(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

TEST_F(PacPoolTest, ChildAfterForkStartsItsOwnWorker) {
  const auto pool = small_pool(4, 60s);
  ASSERT_EQ(evaluate(kQuick, 5s, pool), kDirect);
  ASSERT_TRUE(eventually([&] { return settled(pool); }));
  ASSERT_EQ(pac_threads(), 1);  // idle, listed in the pool
  const int status = in_child([&] {
    alarm(60);  // a hang fails the test rather than blocking it
    if (pac_threads() != 0) return 10;  // the parent's worker is not here
    if (!pool->idle_workers().empty() || pool->live_workers() != 0) return 15;  // nor listed
    // Handed to the parent's worker, the job would wait for an answer that never comes.
    if (evaluate(kQuick, 2s, pool) != kDirect) return 11;
    if (pac_threads() != 1) return 12;
    if (!eventually([&] { return settled(pool); })) return 16;
    if (evaluate(kQuick, 2s, pool) != kDirect) return 13;
    return pac_threads() == 1 ? 0 : 14;
  });
  EXPECT_EQ(status, 0);
  // The parent's worker is still there and still used.
  ASSERT_TRUE(eventually([&] { return settled(pool); }));
  EXPECT_EQ(evaluate(kQuick, 5s, pool), kDirect);
  EXPECT_EQ(pac_threads(), 1);
}

TEST_F(PacPoolTest, ChildAfterForkHasEverySlot) {
  const auto pool = small_pool(1);
  PacResult busy;
  std::thread t([&] { busy = evaluate(kForever, 3s, pool); });
  ASSERT_TRUE(eventually([] { return pac_threads() == 1; }));
  // The parent's only slot is taken by a thread the child does not have.
  const int status = in_child([&] {
    const PacResult got = evaluate(kQuick, 2s, pool);
    if (got == kDirect) return 0;
    std::fprintf(stderr, "the child got %s\n", got ? "steps" : debug_string(got.error()).c_str());
    return 1;
  });
  EXPECT_EQ(status, 0);
  t.join();
  EXPECT_EQ(busy, PacResult(std::unexpected(errors::PacTimeout{3s})));
}

// A worker compiles the script of its last job ahead for the next one: jobs that bring
// that script and jobs that bring another each run their own, once, in a runtime of
// their own (the counting script sees no earlier run), and a script that cannot be
// compiled still fails as it does on a fresh worker.
TEST_F(PacPoolTest, EachJobRunsItsOwnScriptWhateverWasCompiledAhead) {
  const std::string counting =
      "var runs = (typeof runs === 'number' ? runs : 0) + 1;"
      "function FindProxyForURL() { return 'PROXY counted.example:' + (8000 + runs); }";
  const std::string broken = "function FindProxyForURL( {";
  const auto fresh = [](const std::string& script) {
    const PacRequest r = request(script, 5s);
    return run_pac_script(r.script, r.url, r.host, r.policy, std::nullopt);
  };
  const PacResult want_counting = fresh(counting);
  ASSERT_TRUE(want_counting);
  const PacResult want_broken = fresh(broken);
  ASSERT_FALSE(want_broken);
  const auto pool = small_pool(1, 60s);
  for (const std::string* script : {&counting, &counting, &kQuick, &counting, &broken, &broken, &counting}) {
    ASSERT_TRUE(eventually([&] { return settled(pool); }));
    const PacResult got = evaluate(*script, 5s, pool);
    const PacResult& want = script == &counting ? want_counting : script == &kQuick ? PacResult(kDirect) : want_broken;
    EXPECT_EQ(got, want) << *script;
  }
  EXPECT_EQ(pac_threads(), 1);  // one worker ran them all
}

// Hostile scripts side by side: each ends in its own error within the budget, and the
// workers are gone afterwards.
TEST_F(PacPoolTest, HostileScripts) {
  struct Case {
    std::string script;
    std::function<bool(const PacResult&)> ok;
    std::string want;
  };
  const auto timeout = [](const PacResult& r) { return r == PacResult(std::unexpected(errors::PacTimeout{1s})); };
  const auto failed_with = [](std::string reason) {
    return [reason](const PacResult& r) {
      return r == PacResult(std::unexpected(errors::PacEvaluation{reason}));
    };
  };
  std::string nul = "function FindProxyForURL() { return 'DIRECT'; }";
  nul[9] = '\0';
  const std::vector<Case> cases = {
      {kForever, timeout, "timeout"},
      // Which limit a growing script meets first depends on the machine's speed.
      {"var a = []; for (;;) a.push({ n: a.length });",
       [](const PacResult& r) {
         return r == PacResult(std::unexpected(errors::PacEvaluation{"the PAC script failed to load: out of memory"})) ||
                r == PacResult(std::unexpected(errors::PacTimeout{1s}));
       },
       "out of memory or timeout while loading"},
      {"function FindProxyForURL() { var a = []; for (;;) a.push('x'.repeat(1 << 20) + a.length); }",
       [](const PacResult& r) {
         return r == PacResult(std::unexpected(errors::PacEvaluation{"FindProxyForURL failed: out of memory"})) ||
                r == PacResult(std::unexpected(errors::PacTimeout{1s}));
       },
       "out of memory or timeout"},
      {"function f() { return f(); } function FindProxyForURL() { return f(); }",
       failed_with("FindProxyForURL failed: Maximum call stack size exceeded"), "stack"},
      {"Object.defineProperty(globalThis, 'FindProxyForURL', { get() { throw new Error('getter'); } });",
       failed_with("reading the PAC entry point failed: getter"), "getter"},
      {"function FindProxyForURL() { return 'DIRECT;'.repeat(1400000); }",
       [](const PacResult& r) { return r == PacResult(kDirect) || r == PacResult(std::unexpected(errors::PacTimeout{1s})); },
       "10 MB result"},
      {nul,
       failed_with("the PAC script failed to load: String contained internal null bytes: nul byte found in "
                   "provided data at position: 9"),
       "NUL"},
      {"function FindProxyForURL() { return 'DIRECT\\udc00'; }",
       failed_with("FindProxyForURL returned a value that is not a string: Conversion from string failed: "
                   "invalid utf-8 sequence of 1 bytes from index 6"),
       "lone surrogate"},
  };
  // A slot for every case, so that none waits for another's.
  const auto pool = small_pool(cases.size());
  std::vector<PacResult> results(cases.size());
  std::vector<steady_clock::duration> took(cases.size());
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    callers.emplace_back([&, i] {
      const auto start = steady_clock::now();
      results[i] = evaluate(cases[i].script, 1s, pool);
      took[i] = steady_clock::now() - start;
    });
  }
  for (std::thread& t : callers) t.join();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].want);
    EXPECT_TRUE(cases[i].ok(results[i])) << (results[i] ? "steps" : debug_string(results[i].error()));
    EXPECT_LT(took[i], 1s + kLateness);
  }
  EXPECT_EQ(evaluate(kQuick, 5s, pool), kDirect);
  // A worker may still be reading a large result long after its caller gave up (minutes
  // under a sanitizer on a busy machine).
  EXPECT_TRUE(eventually([] { return pac_threads() == 0; }, 5 * kLateness));
}

// Starts `body` on a thread with a small stack (ten thousand default stacks would not fit
// in a 32-bit address space).
pthread_t start_small_thread(std::function<void()>* body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread{};
  const int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        (*static_cast<std::function<void()>*>(arg))();
        return nullptr;
      },
      body);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(rc, 0);
  return thread;
}

TEST_F(PacPoolTest, TenThousandConcurrentCallers) {
  constexpr std::size_t kCallers = 10000;
  // Four slots, whatever the machine: a call holds one for at least 5 ms, so four slots
  // serve at most about 800 calls within the one-second budgets, and the rest are
  // turned away.
  // No worker idles for seconds while callers queue, so none leaves before the count of
  // threads below; one that had left could still be listed by the kernel for a while
  // (long after under an emulator), beside the worker started in its place.
  constexpr auto kIdle = 10s;
  const auto pool = small_pool(4, kIdle);
  const std::string busy =
      "function FindProxyForURL() { var end = Date.now() + 5; while (Date.now() < end) {} return 'DIRECT'; }";
  std::latch go(static_cast<std::ptrdiff_t>(kCallers) + 1);
  std::atomic<std::size_t> direct{0}, saturated{0}, timed_out{0}, other{0};
  std::atomic<std::int64_t> slowest_us{0};  // the longest call
  std::function<void()> body = [&] {
    go.arrive_and_wait();
    const auto start = steady_clock::now();
    const PacResult r = evaluate(busy, 1s, pool);
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(steady_clock::now() - start).count();
    std::int64_t seen = slowest_us.load();
    while (us > seen && !slowest_us.compare_exchange_weak(seen, us)) {
    }
    if (r == kDirect) {
      ++direct;
    } else if (r == PacResult(std::unexpected(errors::PacSaturated{1s, pool->limit()}))) {
      ++saturated;
    } else if (r == PacResult(std::unexpected(errors::PacTimeout{1s}))) {
      ++timed_out;
    } else {
      ++other;
    }
  };
  std::vector<pthread_t> threads;
  threads.reserve(kCallers);
  for (std::size_t i = 0; i < kCallers; ++i) threads.push_back(start_small_thread(&body));
  // One worker ready with the script compiled ahead when the callers start, so that some
  // calls are answered in time even where starting a worker alone takes longer than a
  // budget (under emulation on a loaded machine).
  EXPECT_EQ(evaluate(busy, 60s, pool), kDirect);
  EXPECT_TRUE(eventually([&] { return settled(pool); }));
  go.count_down();
  for (pthread_t t : threads) pthread_join(t, nullptr);

  EXPECT_EQ(direct + saturated + timed_out, kCallers);
  EXPECT_EQ(other, 0u);
  EXPECT_GT(direct, 0u);
  EXPECT_GT(saturated, 0u);
  // Ten thousand threads on a busy machine: this only catches a caller that never gives up
  // (how late the slowest one is depends on the machine, and benchmarks measure that).
  EXPECT_LT(std::chrono::microseconds(slowest_us.load()), 1s + 10 * kLateness) << "a caller waited far past its budget";
  EXPECT_EQ(evaluate(kQuick, 5s, pool), kDirect);
  EXPECT_LE(pac_threads(), static_cast<int>(pool->limit()));
  EXPECT_TRUE(eventually([] { return pac_threads() == 0; }, kIdle + kLateness));
}

// A caller that ran out of time returns at once, but its slot stays taken until the
// worker is done with the job.
TEST_F(PacPoolTest, CallerThatTimedOutKeepsItsSlotUntilTheWorkerIsDone) {
  const LongStopGrace busy_past_the_deadline;
  const auto pool = small_pool(1, 60s);
  // One search that takes seconds inside the engine, and so runs on after the deadline:
  // each of the text's millions of places matches the pattern up to its last character.
  const std::string late =
      "function FindProxyForURL() { var t = 'a'.repeat(3e6), p = 'a'.repeat(1500) + 'b';"
      " return t.indexOf(p) < 0 ? 'DIRECT' : 'PROXY p:1'; }";
  // A budget that leaves the script time to make its texts, even on a loaded machine.
  EXPECT_EQ(evaluate(late, 2s, pool), PacResult(std::unexpected(errors::PacTimeout{2s})));
  EXPECT_EQ(pool->slots_in_use(), 1u);
  EXPECT_EQ(evaluate(kQuick, 500ms, pool), PacResult(std::unexpected(errors::PacSaturated{500ms, 1})));
  ASSERT_TRUE(eventually([&] { return pool->slots_in_use() == 0; }, 600s));
  EXPECT_EQ(evaluate(kQuick, 5s, pool), kDirect);
  EXPECT_EQ(pool->live_workers(), 1u);  // the same worker, done with the late job
}

// A caller that has its answer finds its slot already free (the worker gives the slot
// back before it sends the answer).
TEST_F(PacPoolTest, SlotIsFreeWhenTheAnswerArrives) {
  const auto pool = small_pool(1, 60s);
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(evaluate(kQuick, 5s, pool), kDirect);
    ASSERT_EQ(pool->slots_in_use(), 0u) << "call " << i;
  }
}

// A job that never ran, because its worker could not be started, gives its slot back,
// and the caller learns why.
TEST_F(PacPoolTest, FailedSpawnReleasesTheSlot) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's runtime does not work under a tight address-space limit";
#elif defined(__arm__)
  // The tests run under user-mode emulation there, where the limit bounds the emulator's
  // own address space rather than the program's.
  GTEST_SKIP() << "the address-space limit does not bound an emulated program's threads";
#else
  const auto pool = small_pool(1);
  const int status = in_child([&] {
    alarm(60);  // a hang fails the test rather than blocking it
    rlimit old{};
    if (getrlimit(RLIMIT_AS, &old) != 0) return 10;
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    // No room for a thread's stack (several megabytes); room for the rest of the call.
    rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + 1024 * 1024;
    if (setrlimit(RLIMIT_AS, &tight) != 0) return 11;
    const PacResult r = evaluate(kQuick, 5s, pool);
    if (setrlimit(RLIMIT_AS, &old) != 0) return 12;
    const auto* io = r ? nullptr : r.error().get<errors::Io>();
    if (io == nullptr || io->context != "spawning the PAC evaluation thread" || !io->source) return 13;
    if (pool->slots_in_use() != 0) return 14;  // the one slot is free again
    if (pool->live_workers() != 0 || pac_threads() != 0) return 15;
    return evaluate(kQuick, 5s, pool) == kDirect ? 0 : 16;
  });
  EXPECT_EQ(status, 0);
#endif
}

// A caller's check gives up: first while the caller waits for its answer, then (with the
// one slot still taken by the evaluation the first caller left) while the next caller waits
// for a slot. Each wait ends soon after, long before the budget; the evaluation left
// behind goes on, and its slot is freed when it is done.
TEST_F(PacPoolTest, CheckThatGivesUpEndsTheWait) {
  const auto pool = small_pool(1, 60s);
  const auto budget = 4 * kLateness;
  const std::string ten_seconds =
      "function FindProxyForURL() { var end = Date.now() + 10000; while (Date.now() < end) {} return 'DIRECT'; }";
  struct Case {
    const char* waits_for;
    const std::string& script;
  };
  const Case cases[] = {{"the answer", ten_seconds}, {"a slot", kQuick}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.waits_for);
    int calls = 0;
    const auto start = steady_clock::now();
    const WaitCheck give_up_soon = [&] {
      ++calls;
      return steady_clock::now() - start >= 300ms;
    };
    EXPECT_EQ(evaluate_pac_in_pool(request(c.script, budget), budget, pool, give_up_soon), std::nullopt);
    const auto elapsed = steady_clock::now() - start;
    EXPECT_GE(elapsed, 300ms);
    EXPECT_LT(elapsed, kLateness);
    EXPECT_GE(calls, 1);
    EXPECT_LE(calls, elapsed / kWaitCheckInterval + 1);  // at most one call per interval
    // The first caller's evaluation still runs; the second caller took no slot.
    EXPECT_EQ(pool->slots_in_use(), 1u);
  }
  ASSERT_TRUE(eventually([&] { return pool->slots_in_use() == 0; }, 10s + kLateness));
  EXPECT_EQ(evaluate(kQuick, 5s, pool), kDirect);
  EXPECT_EQ(pool->live_workers(), 1u);
}

// A check that never gives up changes no answer: the result, the time-out and the
// saturation come as without one. It is asked with no lock of the pool held (it could
// not look at the pool otherwise), and not at all when there is nothing to wait for.
TEST_F(PacPoolTest, CheckThatNeverGivesUpChangesNoAnswer) {
  const auto pool = small_pool(1, 60s);
  std::atomic<int> calls{0};
  const WaitCheck go_on = [&] {
    ++calls;
    (void)pool->slots_in_use();
    return false;
  };
  const auto checked = [&](const std::string& script, std::chrono::nanoseconds timeout) {
    return evaluate_pac_in_pool(request(script, timeout), timeout, pool, go_on);
  };
  EXPECT_EQ(checked(kQuick, 0s), PacResult(std::unexpected(errors::PacTimeout{0s})));
  EXPECT_EQ(calls.load(), 0);
  EXPECT_EQ(checked(kQuick, 5s), PacResult(kDirect));

  auto start = steady_clock::now();
  EXPECT_EQ(checked(kForever, 1s), PacResult(std::unexpected(errors::PacTimeout{1s})));
  EXPECT_GE(steady_clock::now() - start, 1s);
  EXPECT_GE(calls.load(), 1);

  // The one slot is held by a script that never returns, within a long budget (once the
  // evaluation that timed out has given it back).
  ASSERT_TRUE(eventually([&] { return pool->slots_in_use() == 0; }, kLateness));
  PacResult busy;
  std::thread holder([&] { busy = evaluate(kForever, 15s, pool); });
  ASSERT_TRUE(eventually([&] { return pool->slots_in_use() == 1; }));
  calls = 0;
  start = steady_clock::now();
  EXPECT_EQ(checked(kQuick, 1s), PacResult(std::unexpected(errors::PacSaturated{1s, 1})));
  EXPECT_GE(steady_clock::now() - start, 1s);
  EXPECT_GE(calls.load(), 1);
  holder.join();
  EXPECT_EQ(busy, PacResult(std::unexpected(errors::PacTimeout{15s})));
  EXPECT_EQ(checked(kQuick, 5s), PacResult(kDirect));
}

// A fork while other threads route through the pool: they may hold its locks at that
// moment, which the child must not inherit. Callers whose budget is spent at once while
// every slot is busy take and drop the slot lock over and over, so that a fork often
// finds it held; another caller routes in a loop. Each child routes and gets its answer.
TEST_F(PacPoolTest, ChildAfterForkRoutesWhileParentThreadsRoute) {
  const auto pool = small_pool(2, 10s);
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> routed{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {  // holds one slot
    while (!stop.load()) {
      // On a loaded machine the worker of the last call may still hold its slot past this
      // call's budget.
      const PacResult r = evaluate(kForever, 2s, pool);
      EXPECT_TRUE(r == PacResult(std::unexpected(errors::PacTimeout{2s})) ||
                  r == PacResult(std::unexpected(errors::PacSaturated{2s, 2})))
          << (r ? "steps" : debug_string(r.error()));
    }
  });
  threads.emplace_back([&] {  // routes with the other
    while (!stop.load()) {
      EXPECT_EQ(evaluate(kQuick, 30s, pool), kDirect);
      ++routed;
    }
  });
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        const PacResult r = evaluate(kQuick, 1us, pool);
        EXPECT_TRUE(r == kDirect || r == PacResult(std::unexpected(errors::PacTimeout{1us})) ||
                    r == PacResult(std::unexpected(errors::PacSaturated{1us, 2})))
            << (r ? "steps" : debug_string(r.error()));
      }
    });
  }
  ASSERT_TRUE(eventually([&] { return routed.load() >= 20 && pac_threads() >= 2; }, 60s));
  constexpr int kForks = 50;
  std::vector<int> failed;
  for (int i = 0; i < kForks; ++i) {
    const int status = in_child([&] {
      alarm(30);  // a hang fails the test rather than blocking it
      return evaluate(kQuick, 10s, pool) == kDirect ? 0 : 1;
    });
    if (status != 0) failed.push_back(status);
  }
  stop = true;
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(failed.empty()) << failed.size() << " of " << kForks
                              << " children failed (exit status -2: killed by the watchdog)";
}

}  // namespace
}  // namespace pac
}  // namespace corvane
