// Stopping a script that is still running some time after its deadline, wherever it is.
//
// The engine looks at its interrupt handler in its bytecode loop only. Many of its built-ins
// (string search, sorting, array walks, number formatting) loop in C and run to their end
// once called, which can take longer than any budget, or for ever when they walk a length
// an array-like object merely claims. A worker that runs a script past its deadline by
// more than a short grace is therefore stopped from outside: a per-thread timer sends it a
// signal, and the handler jumps back to where the run began. The runtime is left as it
// was at that moment, which may be half-way through changing its own structures, so it is
// never used or freed through the engine again: its memory is given back block by block
// (PacRunState keeps every block it handed out).
//
// The jump is taken only when the thread is inside the engine's own code (its program
// counter lies in the engine library) and not inside a host function: there it holds no
// lock and no memory of anyone else's. Elsewhere (in the C library, in a host function)
// the handler marks the stop as due and returns, and the timer tries again, less often the
// longer it is held off. Three kinds of places take a due stop themselves: the memory
// functions the engine copies, fills and searches with, which it may spend most of its
// time in, between two pieces of their work (see pac_engine_imports.h), the runtime's
// allocator on entry, and a host function as it returns to the engine.
//
// The signal is a real-time signal that nothing in the process handled when it was chosen.
// Before each run the stop makes sure its action is still the stop's own; a program that
// has put its own action on it since has taken it, and another free one is chosen (or the
// run is not limited from outside when none is left). A thread that has run a script keeps
// the signal blocked except while a run is armed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "pac/deadline.h"

namespace corvane::pac {

// How long after its deadline a script that has not ended is stopped from outside, and
// how soon that is tried again while the thread is somewhere it cannot be stopped: first
// after kStopRetry, then after twice as long each time, up to kStopRetryMost.
inline constexpr std::chrono::milliseconds kStopGrace{20};
inline constexpr std::chrono::milliseconds kStopRetry{2};
inline constexpr std::chrono::milliseconds kStopRetryMost{32};

// The grace in use, kStopGrace unless changed. A test that needs a worker to stay busy
// past its deadline lengthens it; it applies to runs started afterwards.
std::chrono::milliseconds stop_grace();
void set_stop_grace(std::chrono::milliseconds grace);

// Runs `run(arg)` on this thread; if it is still running at `deadline + stop_grace()` it is
// stopped there as above. True when it ran to its end, false when it was stopped.
//
// Between here and the engine, `run` and what it calls may hold only values that need no
// cleanup (engine values, pointers): a stop skips their frames without running anything.
// Code that holds more (C++ objects that own memory, the C library's state) runs inside
// a NoStopHere scope. Without the means to stop (no timer or signal could be set up), the
// run is not limited.
bool run_stoppable(Deadline deadline, void (*run)(void* arg), void* arg);

// Takes a stop that is due on this thread now, unless a NoStopHere holds it off: for code
// outside the engine that the engine calls and that may run long, at points where it holds
// nothing (the memory functions between two pieces of work, a host function once its
// NoStopHere has ended). Returns when none is due.
void stop_here_if_due();

// Whether a stop has come due on this thread while something held it off: for work done
// under a NoStopHere that may run long (a host function's own loop), which can then end at
// once. Whatever it answers is never seen, since the stop is taken as soon as the hold ends.
bool stop_is_due();

// While one exists on this thread, a stop waits: one that comes due meanwhile is marked, and
// taken at the next stop_here_if_due after it is gone.
class NoStopHere {
 public:
  NoStopHere();
  ~NoStopHere();
  NoStopHere(const NoStopHere&) = delete;
  NoStopHere& operator=(const NoStopHere&) = delete;
};

// Whether this process can stop a run from outside: the signal and the engine's code range
// were found, and a signal is still free. False where the platform refuses them, where the
// engine is not a shared library of its own (linked statically into the program or into
// corvane), and under ThreadSanitizer, which holds signals back until the thread enters the
// C library.
bool stop_available();

// The executable segment of the engine library, the only code a stop jumps out of; none
// when the stop is unavailable.
struct CodeRange {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
  bool contains(const void* address) const {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    return at >= begin && at < end;
  }
};
std::optional<CodeRange> engine_code_range();

// Whether this process has set the stop up (or found it unavailable) already: for tests
// that need a process where that is still to come.
bool stop_set_up_done();

}  // namespace corvane::pac
