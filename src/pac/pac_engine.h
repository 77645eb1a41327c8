// Running one PAC script once in QuickJS-ng: a runtime and a context of its own with the
// host functions on the global object, the script loaded, FindProxyForURL called with the
// URL and the host, and its answer read as route steps.
#pragma once

#include <quickjs.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"
#include "pac/deadline.h"
#include "pac/pac_allocator.h"
#include "pac/pac_policy.h"
#include "route_step.h"

namespace corvane::pac {

inline constexpr std::size_t kPacMemoryLimit = std::size_t{64} * 1024 * 1024;
inline constexpr std::size_t kPacStackLimit = std::size_t{256} * 1024;

// A runtime with the memory and stack limits set and a context with the standard
// built-ins (those that share memory between agents aside) and the host functions, in
// which nothing has run yet.
// Its memory functions keep a list of every block it holds (see pac_allocator.h), and a
// script still inside the engine shortly after the deadline is stopped from outside (see
// pac_stop.h). One evaluation uses it up, so nothing one script leaves behind is ever seen
// by another. Making one costs most of a short
// evaluation; a PAC worker makes the next one while it has nothing else to do.
class PacRuntime {
 public:
  // Fails with PacEvaluation "could not start the QuickJS runtime: ..." when the engine
  // cannot allocate the runtime or the context.
  static std::expected<PacRuntime, Error> create();

  PacRuntime(PacRuntime&& other) noexcept
      : state_(std::move(other.state_)),
        runtime_(std::exchange(other.runtime_, nullptr)),
        context_(std::exchange(other.context_, nullptr)),
        ahead_text_(std::move(other.ahead_text_)),
        ahead_(std::exchange(other.ahead_, JS_UNDEFINED)) {}
  PacRuntime& operator=(PacRuntime&& other) noexcept {
    if (this != &other) {
      state_ = std::move(other.state_);
      runtime_ = std::exchange(other.runtime_, nullptr);
      context_ = std::exchange(other.context_, nullptr);
      ahead_text_ = std::move(other.ahead_text_);
      ahead_ = std::exchange(other.ahead_, JS_UNDEFINED);
    }
    return *this;
  }
  // Every block of the runtime is the state's, and the state gives them all back: dropping
  // a runtime does not walk its objects through the engine (nothing in it holds anything
  // outside its memory), which costs a good part of making one.
  ~PacRuntime() = default;

  JSRuntime* runtime() const { return runtime_; }
  JSContext* context() const { return context_; }
  // The state of the evaluation that runs in it: its deadline and its memory.
  PacRunState& run_state() const { return *state_; }

  // Gives the memory of the runtime back now, as for one stopped half-way, whose
  // structures may be half changed. Only the state is left.
  void abandon() {
    runtime_ = nullptr;
    context_ = nullptr;
    ahead_ = JS_UNDEFINED;
    ahead_text_.reset();
    state_->free_all();
  }

  // Compiles `script` now, without running any of it, for an evaluation of the same text
  // later in this runtime: a worker expects its next job to bring the script its last one
  // did, and compiles it while it has nothing else to do. True when it compiled; false
  // when the text cannot be compiled (the evaluation reports why), when compiling ran
  // past `deadline` (stopped as a script would be) or when it ran out of memory. The
  // runtime is spent after a false answer: nothing may run in it.
  bool compile_ahead(std::string script, Deadline deadline);

  // The script compiled ahead, if it was compiled from `script`: the engine's function
  // value, which the caller now owns. Undefined otherwise (what was compiled ahead is
  // freed): the script is compiled as it runs.
  JSValue take_compiled(const std::string& script);

 private:
  PacRuntime() = default;

  std::unique_ptr<PacRunState> state_;  // owns every block of the runtime and its context
  JSRuntime* runtime_ = nullptr;
  JSContext* context_ = nullptr;
  std::unique_ptr<const std::string> ahead_text_;  // the text compiled ahead
  JSValue ahead_ = JS_UNDEFINED;  // its compiled function, held by the runtime
};

// Evaluates `script` in a runtime made for this call and calls its FindProxyForURL (or
// FindProxyForURLEx) with `url` and `host`; the answer goes through parse_pac_result.
// With a deadline, the engine interrupts the script once the monotonic clock reaches it.
// Fails with PacEvaluation (a sanitised reason) or PacInvalidResult.
std::expected<std::vector<RouteStep>, Error> run_pac_script(const std::string& script, std::string_view url,
                                                            std::string_view host, const PacPolicy& policy,
                                                            std::optional<Deadline> deadline);

// The same in `runtime`, made beforehand by PacRuntime::create() and not used before.
// The runtime is spent afterwards: nothing may run in it again, and what is left is to
// drop it, which the caller may put off until it has passed the answer on (dropping a
// runtime costs a good part of an evaluation). The stack limit is measured from the frame
// of this call.
std::expected<std::vector<RouteStep>, Error> run_pac_script_in(PacRuntime& runtime, const std::string& script,
                                                               std::string_view url, std::string_view host,
                                                               const PacPolicy& policy,
                                                               std::optional<Deadline> deadline);

// The interrupt handler's test: the monotonic clock is at or past the deadline.
bool deadline_passed(Deadline deadline);

}  // namespace corvane::pac
