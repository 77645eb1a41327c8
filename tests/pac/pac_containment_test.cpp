// Hostile PAC scripts that spend their time inside the engine's built-ins: each one ends
// at its deadline, and its worker is idle again afterwards, not still busy in a built-in
// that never looks at the interrupt.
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
#include "pac/pac_stop.h"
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

struct Hostile {
  const char* name;
  const char* body;  // runs inside FindProxyForURL
};

void PrintTo(const Hostile& h, std::ostream* os) { *os << h.name; }

constexpr const char* kHuge = "var L = { length: 2 ** 53 - 1 }; ";

// Every generic Array method that walks its receiver's length, on an array-like object and
// on arrays with holes; String, JSON, RegExp, BigInt and typed-array built-ins that loop
// in C, called once for longer than the budget, or in loops whose every step is costly or
// allocates; the script's own code run by a host function or by reading the answer.
const Hostile kHostile[] = {
    // Array.prototype, generic: walks that used to run for years.
    {"ArrayJoinEmpty", "Array.prototype.join.call(L, '')"},
    {"ArrayJoin", "Array.prototype.join.call(L)"},
    {"ArrayToStringSparse", "var a = []; a.length = 2 ** 32 - 1; a.toString()"},
    {"ArrayToLocaleString", "Array.prototype.toLocaleString.call(L)"},
    {"ArrayReverse", "Array.prototype.reverse.call(L)"},
    {"ArrayReverseSparse", "var a = [1]; a.length = 2 ** 32 - 1; a.reverse()"},
    {"ArrayCopyWithinDown", "Array.prototype.copyWithin.call(L, 0, 1)"},
    {"ArrayCopyWithinUp", "Array.prototype.copyWithin.call(L, 1, 0)"},
    {"ArrayFill", "Array.prototype.fill.call(L, 0)"},
    {"ArrayIndexOf", "Array.prototype.indexOf.call(L, 1)"},
    {"ArrayLastIndexOf", "Array.prototype.lastIndexOf.call(L, 1)"},
    {"ArrayIncludes", "Array.prototype.includes.call(L, 1)"},
    {"ArraySort", "Array.prototype.sort.call(L)"},
    {"ArraySortSparse", "var a = [1]; a.length = 2 ** 32 - 1; a.sort()"},
    {"ArrayToSorted", "Array.prototype.toSorted.call(L)"},
    {"ArrayToReversed", "Array.prototype.toReversed.call(L)"},
    {"ArrayWith", "Array.prototype.with.call(L, 0, 1)"},
    {"ArrayToSpliced", "Array.prototype.toSpliced.call(L, 0, 0)"},
    {"ArraySplice", "Array.prototype.splice.call(L, 0, 1)"},
    {"ArraySlice", "Array.prototype.slice.call(L, 0, 2 ** 32 - 2)"},
    {"ArrayShift", "Array.prototype.shift.call(L)"},
    {"ArrayUnshift", "Array.prototype.unshift.call({ length: 2 ** 53 - 2 }, 1)"},
    {"ArrayConcatSpread", "L[Symbol.isConcatSpreadable] = true; [].concat(L)"},
    {"ArrayConcatSpreadSparse", "var a = []; a.length = 2 ** 32 - 1; [1].concat(a)"},
    {"ArrayFlat", "Array.prototype.flat.call(L)"},
    {"ArrayFlatMap", "Array.prototype.flatMap.call(L, x => x)"},
    {"ArrayForEach", "Array.prototype.forEach.call(L, x => x)"},
    {"ArrayMap", "Array.prototype.map.call(L, x => x)"},
    {"ArrayFilter", "Array.prototype.filter.call(L, x => x)"},
    {"ArrayEvery", "Array.prototype.every.call(L, x => false)"},
    {"ArraySome", "Array.prototype.some.call(L, x => true)"},
    {"ArrayReduce", "Array.prototype.reduce.call(L, (a, x) => x, 0)"},
    {"ArrayReduceRight", "Array.prototype.reduceRight.call(L, (a, x) => x, 0)"},
    {"ArrayFind", "Array.prototype.find.call(L, x => false)"},
    {"ArrayFindIndex", "Array.prototype.findIndex.call(L, x => false)"},
    {"ArrayFindLast", "Array.prototype.findLast.call(L, x => false)"},
    {"ArrayFindLastIndex", "Array.prototype.findLastIndex.call(L, x => false)"},
    {"ArrayOnTypedArray", "Array.prototype.join.call(new Uint8Array(2 ** 25), '')"},
    // Array statics and iterators: they allocate as they go.
    {"ArrayFrom", "Array.from({ length: 2 ** 32 - 1 })"},
    {"ArrayIteratorToArray", "Array.prototype.keys.call(L).toArray()"},
    {"ArrayIteratorLoop", "for (var x of Array.prototype.values.call(L)) {}"},
    // String: each step copies or walks megabytes.
    {"StringConcatSlice", "var s = 'ab'; for (;;) s = s + s.slice(0, 1e6)"},
    {"StringConcatSliceCaught", "var s = 'ab'; for (;;) { try { s = s + s.slice(0, 1e6); } catch (e) {} }"},
    {"StringToUpperCase", "var s = 'a'.repeat(1e7); for (;;) s.toUpperCase()"},
    {"StringTrim", "var s = ' '.repeat(1e7) + 'a'; for (;;) s.trim()"},
    {"StringPadEnd", "for (;;) 'a'.padEnd(1e7)"},
    {"StringRepeat", "for (;;) 'ab'.repeat(5e6)"},
    {"StringReplaceAll", "var s = 'a'.repeat(1e6); for (;;) s.replaceAll('a', 'bc')"},
    {"StringSplit", "var s = 'a,'.repeat(1e6); for (;;) s.split(',')"},
    {"StringLastIndexOf", "var s = 'a'.repeat(1e7); for (;;) s.lastIndexOf('b')"},
    {"StringLocaleCompare", "var s = 'a'.repeat(1e7), t = s + 'b'; for (;;) s.localeCompare(t)"},
    // JSON.
    {"JsonStringifySparse", "var a = []; a.length = 2 ** 32 - 1; JSON.stringify(a)"},
    {"JsonStringifyLoop", "var o = {}; for (var i = 0; i < 1e5; i++) o['k' + i] = i; for (;;) JSON.stringify(o)"},
    {"JsonParseLoop", "var t = '[' + '1,'.repeat(1e6) + '1]'; for (;;) JSON.parse(t)"},
    // RegExp.
    {"RegExpBacktracking", "/(a+)+$/.test('a'.repeat(40) + 'b')"},
    {"RegExpReplaceGlobal", "var s = 'a'.repeat(1e7); for (;;) s.replace(/a/g, 'b')"},
    {"RegExpSplitEmpty", "var s = 'a'.repeat(1e6); for (;;) s.split(/(?:)/)"},
    {"RegExpCompile", "var p = '(?:a|b)'.repeat(1e5); for (;;) new RegExp(p)"},
    {"RegExpScan", "var s = 'a'.repeat(3e7); for (;;) /b/.test(s)"},
    // BigInt: each operation is long and allocates its result.
    {"BigIntMultiply", "var x = (1n << 400000n) - 1n; for (;;) x * x"},
    {"BigIntDivide", "var x = (1n << 800000n) - 1n; for (;;) x / (x >> 400000n)"},
    {"BigIntToString", "var x = (1n << 100000n) - 1n; for (;;) x.toString()"},
    {"BigIntParse", "var t = '9'.repeat(30000); for (;;) BigInt(t)"},
    {"BigIntAsUintN", "for (;;) BigInt.asUintN(900000, -1n)"},
    // Typed arrays: each call walks tens of megabytes without allocating.
    {"TypedArrayFill", "var u = new Uint8Array(3e7); for (;;) u.fill(3)"},
    {"TypedArrayReverse", "var u = new Uint8Array(3e7); for (;;) u.reverse()"},
    {"TypedArrayIndexOf", "var u = new Uint8Array(3e7); for (;;) u.indexOf(1)"},
    {"TypedArrayLastIndexOf", "var u = new Uint8Array(3e7); for (;;) u.lastIndexOf(1)"},
    {"TypedArrayIncludes", "var f = new Float64Array(4e6); for (;;) f.includes(1)"},
    {"TypedArrayCopyWithin", "var u = new Uint8Array(3e7); for (;;) u.copyWithin(0, 1)"},
    {"TypedArraySet", "var u = new Uint8Array(3e7), v = u.subarray(1); for (;;) u.set(v)"},
    {"TypedArraySlice", "var u = new Uint8Array(2e7); for (;;) u.slice()"},
    {"TypedArrayJoin", "var u = new Uint8Array(1e6); for (;;) u.join('')"},
    {"TypedArraySort", "var f = new Float64Array(1e6); for (;;) f.sort()"},
    {"TypedArrayFrom", "var u = new Uint8Array(1e6); for (;;) Uint8Array.from(u)"},
    {"ArrayBufferSlice", "var b = new ArrayBuffer(2e7); for (;;) b.slice(0)"},
    // Single calls that neither allocate as they go nor come back to the script for seconds.
    {"StringIndexOfLongPattern", "var p = 'a'.repeat(1e5) + 'b', s = 'a'.repeat(1e7); s.indexOf(p)"},
    {"StringIncludesLongPattern", "var p = 'a'.repeat(1e5) + 'b', s = 'a'.repeat(1e7); s.includes(p)"},
    {"StringSplitLongPattern", "var p = 'a'.repeat(1e5) + 'b', s = 'a'.repeat(1e7); s.split(p)"},
    {"StringReplaceLongPattern", "var p = 'a'.repeat(1e5) + 'b', s = 'a'.repeat(1e7); s.replace(p, '')"},
    {"BigIntToStringHuge", "var x = (1n << 1000000n) - 1n; x.toString()"},
    {"BigIntConcatHuge", "var x = (1n << 1000000n) - 1n; '' + x"},
    {"TypedArrayFromArrayLike", "new Uint8Array({ length: 6e7 })"},
    {"JsonStringifyShared", "var a = []; for (var i = 0; i < 40; i++) a = [a, a]; JSON.stringify(a)"},
    {"StringNormalize", "var s = '\\u1e9b\\u0323'.repeat(3e6); for (;;) s.normalize('NFKD')"},
    // Runaways inside the script's own code that the host, not the engine, calls.
    {"HostFunctionArgument", "shExpMatch({ toString() { Array.prototype.indexOf.call(L, 1); return 'x'; } }, '*')"},
    {"AnswerToString", "return { toString() { Array.prototype.indexOf.call(L, 1); return 'DIRECT'; } }"},
};

class PacContainment : public ::testing::TestWithParam<Hostile> {};

constexpr auto kBudget = 500ms;

TEST_P(PacContainment, EndsAtTheDeadlineAndFreesItsWorker) {
  if (!stop_available()) GTEST_SKIP() << "this build cannot stop a script from outside";
  const Hostile& h = GetParam();
  // A pool of its own, with a slot for the case: nothing else waits on it.
  const auto pool = std::make_shared<PacPool>(1, 200ms);
  const std::string script =
      std::string("function FindProxyForURL() { ") + kHuge + h.body + "; return 'DIRECT'; }";
  const PacResult got = evaluate(script, kBudget, pool);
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
