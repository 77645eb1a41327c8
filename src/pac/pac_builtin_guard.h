// What a PAC runtime puts in front of the engine's built-ins, so that a script cannot keep
// its worker past the deadline inside one of them. The engine looks at its interrupt
// handler only in its own bytecode loop and in a few built-ins; the others run to their
// end once called, and some of them walk whatever length an array-like object claims.
#pragma once

#include <quickjs.h>

#include <cstdint>

#include "pac/pac_engine.h"

namespace corvane::pac {

// The most elements an array can hold within the runtime's memory limit. The generic
// Array.prototype methods refuse a receiver (or, for concat, a spread argument) whose
// length is larger, with the RangeError "invalid array length" that the engine gives an
// array it cannot make: only an object with holes, or a length it merely claims, gets
// there, and walking that length can take longer than any budget.
inline constexpr std::int64_t kMaxWalkLength = static_cast<std::int64_t>(kPacMemoryLimit / sizeof(JSValue));

// Replaces each function of the Array, String, typed-array, ArrayBuffer, JSON, RegExp and
// BigInt built-ins (statics and prototype methods, constructors aside) by a native
// function of the same name and length that, once the evaluation's deadline has passed,
// stops the script as the interrupt does, checks the lengths above, and otherwise calls
// the original. A function found under two names keeps one replacement. The runtime's
// opaque pointer is its PacRunState. Fails with the engine's exception pending.
bool guard_builtins(JSContext* ctx);

// Throws the engine's uncatchable "interrupted" error, as the interrupt handler does.
JSValue throw_interrupted(JSContext* ctx);

}  // namespace corvane::pac
