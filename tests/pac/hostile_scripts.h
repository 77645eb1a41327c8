// Hostile PAC scripts: each spends its time inside the engine's built-ins, in calls that
// walk lengths no real array has, or in loops whose every step copies, walks or allocates
// megabytes. Shared by the containment tests and the benchmark of how late such scripts end.
#pragma once

#include <ostream>
#include <string>

namespace corvane::pac::testing {

struct Hostile {
  const char* name;
  const char* body;  // runs inside FindProxyForURL
};

inline void PrintTo(const Hostile& h, std::ostream* os) { *os << h.name; }

inline constexpr const char* kHuge = "var L = { length: 2 ** 53 - 1 }; ";

// Every generic Array method that walks its receiver's length, on an array-like object and
// on arrays with holes; String, JSON, RegExp, BigInt and typed-array built-ins that loop
// in C, called once for longer than the budget, or in loops whose every step is costly or
// allocates; the script's own code run by a host function or by reading the answer.
inline const Hostile kHostile[] = {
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

// The whole script of a case: its body inside FindProxyForURL, with `L` defined.
inline std::string hostile_script(const Hostile& h) {
  return std::string("function FindProxyForURL() { ") + kHuge + h.body + "; return 'DIRECT'; }";
}

}  // namespace corvane::pac::testing
