// Hostile PAC scripts that spend their time inside the engine's built-ins: each one ends
// at its deadline (or is refused at once), and its worker is idle again afterwards, not
// still busy in a built-in that never looks at the interrupt.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <latch>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pac/pac_pool.h"
#include "route_printers.h"

namespace corvane::pac {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

// CPU time (user + system, in clock ticks) of each thread of this process named
// "corvane-pac", by thread id.
std::map<std::string, std::uint64_t> pac_thread_cpu() {
  std::map<std::string, std::uint64_t> cpu;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream stat(task.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;  // the thread has just ended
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
    cpu[task.path().filename().string()] = std::stoull(f[11]) + std::stoull(f[12]);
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

enum class Outcome {
  Timeout,        // still running at the deadline: stopped there
  InvalidLength,  // a generic array method refuses a length no array can have here
};

struct Hostile {
  const char* name;
  const char* body;  // runs inside FindProxyForURL
  Outcome outcome;
};

void PrintTo(const Hostile& h, std::ostream* os) { *os << h.name; }

constexpr const char* kHuge = "var L = { length: 2 ** 53 - 1 }; ";

// Every generic Array method that walks its receiver's length, on an array-like object and
// on arrays with holes; String, JSON, RegExp, BigInt and typed-array built-ins that loop
// in C, called in loops whose every step is costly or allocates.
const Hostile kHostile[] = {
    // Array.prototype, generic: walks that used to run for years.
    {"ArrayJoinEmpty", "Array.prototype.join.call(L, '')", Outcome::InvalidLength},
    {"ArrayJoin", "Array.prototype.join.call(L)", Outcome::InvalidLength},
    {"ArrayToStringSparse", "var a = []; a.length = 2 ** 32 - 1; a.toString()", Outcome::InvalidLength},
    {"ArrayToLocaleString", "Array.prototype.toLocaleString.call(L)", Outcome::InvalidLength},
    {"ArrayReverse", "Array.prototype.reverse.call(L)", Outcome::InvalidLength},
    {"ArrayReverseSparse", "var a = [1]; a.length = 2 ** 32 - 1; a.reverse()", Outcome::InvalidLength},
    {"ArrayCopyWithinDown", "Array.prototype.copyWithin.call(L, 0, 1)", Outcome::InvalidLength},
    {"ArrayCopyWithinUp", "Array.prototype.copyWithin.call(L, 1, 0)", Outcome::InvalidLength},
    {"ArrayFill", "Array.prototype.fill.call(L, 0)", Outcome::InvalidLength},
    {"ArrayIndexOf", "Array.prototype.indexOf.call(L, 1)", Outcome::InvalidLength},
    {"ArrayLastIndexOf", "Array.prototype.lastIndexOf.call(L, 1)", Outcome::InvalidLength},
    {"ArrayIncludes", "Array.prototype.includes.call(L, 1)", Outcome::InvalidLength},
    {"ArraySort", "Array.prototype.sort.call(L)", Outcome::InvalidLength},
    {"ArraySortSparse", "var a = [1]; a.length = 2 ** 32 - 1; a.sort()", Outcome::InvalidLength},
    {"ArrayToSorted", "Array.prototype.toSorted.call(L)", Outcome::InvalidLength},
    {"ArrayToReversed", "Array.prototype.toReversed.call(L)", Outcome::InvalidLength},
    {"ArrayWith", "Array.prototype.with.call(L, 0, 1)", Outcome::InvalidLength},
    {"ArrayToSpliced", "Array.prototype.toSpliced.call(L, 0, 0)", Outcome::InvalidLength},
    {"ArraySplice", "Array.prototype.splice.call(L, 0, 1)", Outcome::InvalidLength},
    {"ArraySlice", "Array.prototype.slice.call(L, 0, 2 ** 32 - 2)", Outcome::InvalidLength},
    {"ArrayShift", "Array.prototype.shift.call(L)", Outcome::InvalidLength},
    {"ArrayUnshift", "Array.prototype.unshift.call({ length: 2 ** 53 - 2 }, 1)", Outcome::InvalidLength},
    {"ArrayConcatSpread", "L[Symbol.isConcatSpreadable] = true; [].concat(L)", Outcome::InvalidLength},
    {"ArrayConcatSpreadSparse", "var a = []; a.length = 2 ** 32 - 1; [1].concat(a)", Outcome::InvalidLength},
    {"ArrayFlat", "Array.prototype.flat.call(L)", Outcome::InvalidLength},
    {"ArrayFlatMap", "Array.prototype.flatMap.call(L, x => x)", Outcome::InvalidLength},
    {"ArrayForEach", "Array.prototype.forEach.call(L, x => x)", Outcome::InvalidLength},
    {"ArrayMap", "Array.prototype.map.call(L, x => x)", Outcome::InvalidLength},
    {"ArrayFilter", "Array.prototype.filter.call(L, x => x)", Outcome::InvalidLength},
    {"ArrayEvery", "Array.prototype.every.call(L, x => false)", Outcome::InvalidLength},
    {"ArraySome", "Array.prototype.some.call(L, x => true)", Outcome::InvalidLength},
    {"ArrayReduce", "Array.prototype.reduce.call(L, (a, x) => x, 0)", Outcome::InvalidLength},
    {"ArrayReduceRight", "Array.prototype.reduceRight.call(L, (a, x) => x, 0)", Outcome::InvalidLength},
    {"ArrayFind", "Array.prototype.find.call(L, x => false)", Outcome::InvalidLength},
    {"ArrayFindIndex", "Array.prototype.findIndex.call(L, x => false)", Outcome::InvalidLength},
    {"ArrayFindLast", "Array.prototype.findLast.call(L, x => false)", Outcome::InvalidLength},
    {"ArrayFindLastIndex", "Array.prototype.findLastIndex.call(L, x => false)", Outcome::InvalidLength},
    {"ArrayOnTypedArray", "Array.prototype.join.call(new Uint8Array(2 ** 25), '')", Outcome::InvalidLength},
    // Array statics and iterators: they allocate as they go.
    {"ArrayFrom", "Array.from({ length: 2 ** 32 - 1 })", Outcome::Timeout},
    {"ArrayIteratorToArray", "Array.prototype.keys.call(L).toArray()", Outcome::Timeout},
    {"ArrayIteratorLoop", "for (var x of Array.prototype.values.call(L)) {}", Outcome::Timeout},
    // String: each step copies or walks megabytes.
    {"StringConcatSlice", "var s = 'ab'; for (;;) s = s + s.slice(0, 1e6)", Outcome::Timeout},
    {"StringConcatSliceCaught", "var s = 'ab'; for (;;) { try { s = s + s.slice(0, 1e6); } catch (e) {} }",
     Outcome::Timeout},
    {"StringToUpperCase", "var s = 'a'.repeat(1e7); for (;;) s.toUpperCase()", Outcome::Timeout},
    {"StringTrim", "var s = ' '.repeat(1e7) + 'a'; for (;;) s.trim()", Outcome::Timeout},
    {"StringPadEnd", "for (;;) 'a'.padEnd(1e7)", Outcome::Timeout},
    {"StringRepeat", "for (;;) 'ab'.repeat(5e6)", Outcome::Timeout},
    {"StringReplaceAll", "var s = 'a'.repeat(1e6); for (;;) s.replaceAll('a', 'bc')", Outcome::Timeout},
    {"StringSplit", "var s = 'a,'.repeat(1e6); for (;;) s.split(',')", Outcome::Timeout},
    {"StringLastIndexOf", "var s = 'a'.repeat(1e7); for (;;) s.lastIndexOf('b')", Outcome::Timeout},
    {"StringLocaleCompare", "var s = 'a'.repeat(1e7), t = s + 'b'; for (;;) s.localeCompare(t)", Outcome::Timeout},
    // JSON.
    {"JsonStringifySparse", "var a = []; a.length = 2 ** 32 - 1; JSON.stringify(a)", Outcome::Timeout},
    {"JsonStringifyLoop", "var o = {}; for (var i = 0; i < 1e5; i++) o['k' + i] = i; for (;;) JSON.stringify(o)",
     Outcome::Timeout},
    {"JsonParseLoop", "var t = '[' + '1,'.repeat(1e6) + '1]'; for (;;) JSON.parse(t)", Outcome::Timeout},
    // RegExp.
    {"RegExpBacktracking", "/(a+)+$/.test('a'.repeat(40) + 'b')", Outcome::Timeout},
    {"RegExpReplaceGlobal", "var s = 'a'.repeat(1e7); for (;;) s.replace(/a/g, 'b')", Outcome::Timeout},
    {"RegExpSplitEmpty", "var s = 'a'.repeat(1e6); for (;;) s.split(/(?:)/)", Outcome::Timeout},
    {"RegExpCompile", "var p = '(?:a|b)'.repeat(1e5); for (;;) new RegExp(p)", Outcome::Timeout},
    {"RegExpScan", "var s = 'a'.repeat(3e7); for (;;) /b/.test(s)", Outcome::Timeout},
    // BigInt: each operation is long and allocates its result.
    {"BigIntMultiply", "var x = (1n << 400000n) - 1n; for (;;) x * x", Outcome::Timeout},
    {"BigIntDivide", "var x = (1n << 800000n) - 1n; for (;;) x / (x >> 400000n)", Outcome::Timeout},
    {"BigIntToString", "var x = (1n << 100000n) - 1n; for (;;) x.toString()", Outcome::Timeout},
    {"BigIntParse", "var t = '9'.repeat(30000); for (;;) BigInt(t)", Outcome::Timeout},
    {"BigIntAsUintN", "for (;;) BigInt.asUintN(900000, -1n)", Outcome::Timeout},
    // Typed arrays: each call walks tens of megabytes without allocating.
    {"TypedArrayFill", "var u = new Uint8Array(3e7); for (;;) u.fill(3)", Outcome::Timeout},
    {"TypedArrayReverse", "var u = new Uint8Array(3e7); for (;;) u.reverse()", Outcome::Timeout},
    {"TypedArrayIndexOf", "var u = new Uint8Array(3e7); for (;;) u.indexOf(1)", Outcome::Timeout},
    {"TypedArrayLastIndexOf", "var u = new Uint8Array(3e7); for (;;) u.lastIndexOf(1)", Outcome::Timeout},
    {"TypedArrayIncludes", "var f = new Float64Array(4e6); for (;;) f.includes(1)", Outcome::Timeout},
    {"TypedArrayCopyWithin", "var u = new Uint8Array(3e7); for (;;) u.copyWithin(0, 1)", Outcome::Timeout},
    {"TypedArraySet", "var u = new Uint8Array(3e7), v = u.subarray(1); for (;;) u.set(v)", Outcome::Timeout},
    {"TypedArraySlice", "var u = new Uint8Array(2e7); for (;;) u.slice()", Outcome::Timeout},
    {"TypedArrayJoin", "var u = new Uint8Array(1e6); for (;;) u.join('')", Outcome::Timeout},
    {"TypedArraySort", "var f = new Float64Array(1e6); for (;;) f.sort()", Outcome::Timeout},
    {"TypedArrayFrom", "var u = new Uint8Array(1e6); for (;;) Uint8Array.from(u)", Outcome::Timeout},
    {"ArrayBufferSlice", "var b = new ArrayBuffer(2e7); for (;;) b.slice(0)", Outcome::Timeout},
};

class PacContainment : public ::testing::TestWithParam<Hostile> {};

constexpr auto kBudget = 500ms;
// A refusal comes at once; the budget only has to leave room for a slow machine to get
// there (making the typed array of one case takes a while under a sanitizer).
constexpr auto kRefusalBudget = 10s;

TEST_P(PacContainment, EndsAtTheDeadlineAndFreesItsWorker) {
  const Hostile& h = GetParam();
  // A pool of its own, with a slot for the case: nothing else waits on it.
  const auto pool = std::make_shared<PacPool>(1, 200ms);
  const std::string script =
      std::string("function FindProxyForURL() { ") + kHuge + h.body + "; return 'DIRECT'; }";
  const PacResult got = evaluate(script, h.outcome == Outcome::Timeout ? kBudget : kRefusalBudget, pool);
  switch (h.outcome) {
    case Outcome::Timeout:
      // A fast machine may meet the memory limit before the deadline: that failure ends the
      // evaluation as well.
      EXPECT_TRUE(got == PacResult(std::unexpected(errors::PacTimeout{kBudget})) ||
                  (!got && got.error().get<errors::PacEvaluation>() != nullptr))
          << (got ? "steps" : debug_string(got.error()));
      break;
    case Outcome::InvalidLength:
      EXPECT_EQ(got, PacResult(std::unexpected(errors::PacEvaluation{"FindProxyForURL failed: invalid array length"})));
      break;
  }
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

// As many runaway calls at once as the process's pool has slots: each ends, and an
// ordinary route afterwards still gets a slot and its answer.
TEST(PacContainmentPool, RunawayCallsInEverySlotLeaveThePoolUsable) {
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
    if (i % 2 == 0) {
      EXPECT_EQ(results[i],
                PacResult(std::unexpected(errors::PacEvaluation{"FindProxyForURL failed: invalid array length"})));
    } else {
      EXPECT_EQ(results[i], PacResult(std::unexpected(errors::PacTimeout{kPoolBudget})));
    }
  }
  EXPECT_TRUE(pac_threads_go_idle(30s)) << "a corvane-pac thread is still busy";
  EXPECT_EQ(evaluate("function FindProxyForURL() { return 'DIRECT'; }", 5s, pool),
            PacResult(std::vector{RouteStep::direct()}));
}

}  // namespace
}  // namespace corvane::pac
