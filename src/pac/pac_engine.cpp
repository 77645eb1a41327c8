#include "pac/pac_engine.h"

#include <quickjs.h>

#include <array>
#include <cstring>
#include <format>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>

#include "pac/hostfn.h"
#include "pac/pac_result.h"
#include "pac/pac_stop.h"
#include "util/sanitize.h"

namespace corvane::pac {

namespace {

constexpr std::string_view kFileName = "eval_script";
constexpr std::string_view kStartFailed = "could not start the QuickJS runtime: Allocation failed while creating object";
constexpr std::string_view kLoadFailed = "the PAC script failed to load";
constexpr std::string_view kEntryReadFailed = "reading the PAC entry point failed";
constexpr std::string_view kCallFailed = "FindProxyForURL failed";
constexpr std::string_view kNotAString = "FindProxyForURL returned a value that is not a string";
constexpr std::string_view kNoEntryPoint =
    "the PAC script defines no FindProxyForURL function on its global object (a `let` or `const` declaration "
    "does not put one there)";

// One owned reference to a value of a context; freed before the context is.
class JsValue {
 public:
  JsValue(JSContext* ctx, JSValue value) : ctx_(ctx), value_(value) {}
  JsValue(const JsValue&) = delete;
  JsValue& operator=(const JsValue&) = delete;
  JsValue(JsValue&& other) noexcept : ctx_(other.ctx_), value_(std::exchange(other.value_, JS_UNDEFINED)) {}
  JsValue& operator=(JsValue&& other) noexcept {
    std::swap(ctx_, other.ctx_);
    std::swap(value_, other.value_);
    return *this;
  }
  ~JsValue() { JS_FreeValue(ctx_, value_); }

  JSValueConst get() const { return value_; }
  bool is_exception() const { return JS_IsException(value_); }

 private:
  JSContext* ctx_;
  JSValue value_;
};

// Text that JS_ToCStringLen handed out.
class JsCString {
 public:
  JsCString(JSContext* ctx, const char* text, std::size_t size) : ctx_(ctx), text_(text), size_(size) {}
  JsCString(const JsCString&) = delete;
  JsCString& operator=(const JsCString&) = delete;
  ~JsCString() {
    if (text_ != nullptr) JS_FreeCString(ctx_, text_);
  }
  std::string_view view() const { return {text_, size_}; }

 private:
  JSContext* ctx_;
  const char* text_;
  std::size_t size_;
};

// Why a value could not be read as text: the conversion threw (the exception is still
// pending in the context), or the engine refused the result with a text of its own.
struct ConversionFailure {
  std::optional<std::string> engine_text;
};

// The engine writes a UTF-16 surrogate that has no partner as the three bytes ED A0..BF xx,
// which is not UTF-8; every other string comes out as valid UTF-8. The offset of the
// first such sequence, if any.
std::optional<std::size_t> lone_surrogate_offset(std::string_view bytes) {
  for (std::size_t i = bytes.find('\xED'); i != std::string_view::npos; i = bytes.find('\xED', i + 1)) {
    if (i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) >= 0xA0) return i;
  }
  return std::nullopt;
}

// ToString of `value` as UTF-8 text.
std::expected<std::string, ConversionFailure> to_text(JSContext* ctx, JSValueConst value) {
  std::size_t size = 0;
  const char* text = JS_ToCStringLen(ctx, &size, value);
  if (text == nullptr) return std::unexpected(ConversionFailure{});
  const JsCString owned(ctx, text, size);
  if (const auto at = lone_surrogate_offset(owned.view())) {
    return std::unexpected(ConversionFailure{
        std::format("Conversion from string failed: invalid utf-8 sequence of 1 bytes from index {}", *at)});
  }
  return std::string(owned.view());
}

void drop_pending_exception(JSContext* ctx) { JS_FreeValue(ctx, JS_GetException(ctx)); }

// What a thrown value says about the failure, still as an engine string: an error
// object's message, or any other value converted. Undefined when there is none: an error
// without a message, or a value whose conversion threw. Getting it can run the script's
// own code (a getter, a toString), so it is got while the script may still be stopped.
struct ThrownText {
  JSValue text = JS_UNDEFINED;
  bool from_error = false;
};

ThrownText thrown_text(JSContext* ctx, JSValueConst thrown) noexcept {
  ThrownText out;
  out.from_error = JS_IsError(thrown);
  const JSValue value = out.from_error ? JS_GetPropertyStr(ctx, thrown, "message") : JS_DupValue(ctx, thrown);
  if (JS_IsException(value)) {
    drop_pending_exception(ctx);
    return out;
  }
  if (out.from_error && JS_IsUndefined(value)) return out;
  out.text = JS_ToString(ctx, value);
  JS_FreeValue(ctx, value);
  if (JS_IsException(out.text)) {
    drop_pending_exception(ctx);
    out.text = JS_UNDEFINED;
  }
  return out;
}

// The pending exception's text; the exception is no longer pending.
ThrownText pending_thrown_text(JSContext* ctx) noexcept {
  const JSValue thrown = JS_GetException(ctx);
  const ThrownText text = thrown_text(ctx, thrown);
  JS_FreeValue(ctx, thrown);
  return text;
}

// That text as the detail of a failure (an error without a usable message says nothing);
// takes the text's reference.
std::string thrown_detail(JSContext* ctx, const ThrownText& thrown) {
  const std::string_view none = thrown.from_error ? "" : "a value that is not a string";
  if (JS_IsUndefined(thrown.text)) return std::string(none);
  const JsValue owned(ctx, thrown.text);
  auto text = to_text(ctx, owned.get());
  if (!text) {
    if (!text.error().engine_text) drop_pending_exception(ctx);
    return std::string(none);
  }
  return std::move(*text);
}

Error pac_evaluation(std::string_view context, std::string_view detail) {
  std::string reason;
  reason.reserve(context.size() + 2 + detail.size());
  reason.append(context).append(": ").append(detail);
  return errors::PacEvaluation{sanitize_message(reason)};
}

// The failure pending in the context, under `context`.
Error js_error_message(JSContext* ctx, std::string_view context) {
  return pac_evaluation(context, thrown_detail(ctx, pending_thrown_text(ctx)));
}

Error js_error_message(JSContext* ctx, std::string_view context, const ConversionFailure& failure) {
  if (failure.engine_text) return pac_evaluation(context, *failure.engine_text);
  return js_error_message(ctx, context);
}

struct ToJs {
  JSContext* ctx;
  JSValue operator()(JsUndefined) const { return JS_UNDEFINED; }
  JSValue operator()(JsNull) const { return JS_NULL; }
  JSValue operator()(bool b) const { return JS_NewBool(ctx, b); }
  JSValue operator()(double d) const { return JS_NewFloat64(ctx, d); }
  JSValue operator()(const std::string& s) const { return JS_NewStringLen(ctx, s.data(), s.size()); }
};

const PacPolicy& policy_of(JSContext* ctx) { return *static_cast<const PacPolicy*>(JS_GetContextOpaque(ctx)); }

// The native side of every host function: converts the arguments the function reads and
// calls it. `opaque` is the function's entry in the host function table.
JSValue call_host_function(JSContext* ctx, JSValueConst /*this_val*/, int argc, JSValueConst* argv, int /*magic*/,
                           void* opaque) noexcept {
  const HostFunction& fn = *static_cast<const HostFunction*>(opaque);
  const auto passed = static_cast<std::size_t>(argc < 0 ? 0 : argc);
  if (const auto answer = answer_before_conversion(fn, passed)) return std::visit(ToJs{ctx}, *answer);
  const std::size_t count = arguments_to_convert(fn, passed);
  // The date and time functions take at most seven; the others read at most three.
  constexpr std::size_t kMost = 8;
  if (count > kMost) return JS_ThrowInternalError(ctx, "too many arguments");
  // First every argument becomes a string, which runs the script's own code (a toString)
  // and so may be stopped; until then this frame holds only engine values.
  std::array<JSValue, kMost> strings{};
  const auto free_strings = [&](std::size_t made) {
    for (std::size_t i = 0; i < made; ++i) JS_FreeValue(ctx, strings[i]);
  };
  for (std::size_t i = 0; i < count; ++i) {
    strings[i] = JS_ToString(ctx, argv[i]);
    if (JS_IsException(strings[i])) {
      free_strings(i);
      return JS_EXCEPTION;
    }
  }
  JSValue result = JS_UNDEFINED;
  {
    const NoStopHere no_stop;
    try {
      std::array<std::string, kMost> args;
      std::size_t converted = 0;
      for (; converted < count; ++converted) {
        auto text = to_text(ctx, strings[converted]);
        if (!text) {
          result = text.error().engine_text ? JS_ThrowTypeError(ctx, "%s", text.error().engine_text->c_str())
                                            : JS_EXCEPTION;
          break;
        }
        args[converted] = std::move(*text);
      }
      if (converted == count) {
        result = std::visit(ToJs{ctx}, fn.call(std::span<const std::string>(args).first(count), policy_of(ctx)));
      }
    } catch (const std::bad_alloc&) {
      result = JS_ThrowOutOfMemory(ctx);
    } catch (...) {
      result = JS_ThrowInternalError(ctx, "the host function %.*s failed", static_cast<int>(fn.name.size()),
                                     fn.name.data());
    }
  }
  // A stop that came due while the host function ran is taken now, as it returns: what the
  // frame still holds are engine values, which a stopped runtime gives back with its blocks.
  stop_here_if_due();
  free_strings(count);
  return result;
}

// Puts the fourteen host functions on the global object, in the table's order: each a
// native function whose `length` is 0, assigned as an ordinary property. The policy
// they read is the context's opaque pointer, set by the caller for this evaluation.
std::expected<void, Error> install_host_functions(JSContext* ctx, JSValueConst global) {
  for (const HostFunction& fn : host_functions()) {
    const std::string name(fn.name);
    const JSValue function = JS_NewCClosure(ctx, call_host_function, name.c_str(), nullptr, 0, 0,
                                            const_cast<HostFunction*>(&fn));  // the engine's API is not const
    if (JS_IsException(function) || JS_SetPropertyStr(ctx, global, name.c_str(), function) < 0) {
      return std::unexpected(js_error_message(ctx, "could not install the PAC host functions"));
    }
  }
  return {};
}

// How far a run of the script got.
enum class Reached { Load, EntryRead, NoEntryPoint, Call, NotAString, Answered };

// The part of an evaluation that runs the script's code, and so may be stopped from
// outside: it holds nothing but engine values, freed by hand, so that a stop has nothing
// to clean up but the runtime (see pac_stop.h).
struct ScriptRun {
  JSContext* ctx;
  const std::string* script;
  JSValue compiled;  // the script compiled ahead, or undefined: compiled here
  std::string_view url;
  std::string_view host;
  Reached reached = Reached::Load;
  JSValue answer = JS_UNDEFINED;  // the returned value as a string, once Answered
  ThrownText thrown;              // what the failure at `reached` threw
};

void run_script(void* arg) noexcept {
  ScriptRun& run = *static_cast<ScriptRun*>(arg);
  JSContext* ctx = run.ctx;
  const auto failed = [&run, ctx] { run.thrown = pending_thrown_text(ctx); };
  const JSValue completion =
      JS_IsUndefined(run.compiled)
          ? JS_Eval(ctx, run.script->c_str(), run.script->size(), kFileName.data(), JS_EVAL_TYPE_GLOBAL)
          : JS_EvalFunction(ctx, run.compiled);
  if (JS_IsException(completion)) return failed();
  JS_FreeValue(ctx, completion);

  run.reached = Reached::EntryRead;
  const JSValue global = JS_GetGlobalObject(ctx);
  JSValue entry = JS_UNDEFINED;
  for (const char* name : {"FindProxyForURL", "FindProxyForURLEx"}) {
    const JSValue candidate = JS_GetPropertyStr(ctx, global, name);
    if (JS_IsException(candidate)) {
      JS_FreeValue(ctx, global);
      return failed();
    }
    if (JS_IsFunction(ctx, candidate)) {
      entry = candidate;
      break;
    }
    JS_FreeValue(ctx, candidate);
  }
  JS_FreeValue(ctx, global);
  if (JS_IsUndefined(entry)) {
    run.reached = Reached::NoEntryPoint;
    return;
  }

  run.reached = Reached::Call;
  std::array<JSValue, 2> args{JS_NewStringLen(ctx, run.url.data(), run.url.size()),
                              JS_NewStringLen(ctx, run.host.data(), run.host.size())};
  JSValue returned = JS_EXCEPTION;
  if (!JS_IsException(args[0]) && !JS_IsException(args[1])) {
    returned = JS_Call(ctx, entry, JS_UNDEFINED, 2, args.data());
  }
  for (const JSValue v : args) JS_FreeValue(ctx, v);
  JS_FreeValue(ctx, entry);
  if (JS_IsException(returned)) return failed();

  run.reached = Reached::NotAString;
  const JSValue text = JS_ToString(ctx, returned);
  JS_FreeValue(ctx, returned);
  if (JS_IsException(text)) return failed();
  run.answer = text;
  run.reached = Reached::Answered;
}

std::string_view failed_at(Reached reached) {
  switch (reached) {
    case Reached::Load:
      return kLoadFailed;
    case Reached::EntryRead:
      return kEntryReadFailed;
    case Reached::NoEntryPoint:
      return kNoEntryPoint;
    case Reached::Call:
      return kCallFailed;
    case Reached::NotAString:
    case Reached::Answered:
      break;
  }
  return kNotAString;
}

int interrupt_at_deadline(JSRuntime* /*rt*/, void* opaque) noexcept {
  return static_cast<PacRunState*>(opaque)->stop_now() ? 1 : 0;
}

// Takes Atomics and SharedArrayBuffer off the global object. A PAC script has no other
// agent to share memory with, and Atomics on shared memory holds a lock of the engine's
// for a moment: a run stopped there would leave it held for every later runtime.
bool remove_shared_memory(JSContext* ctx) {
  const JsValue global(ctx, JS_GetGlobalObject(ctx));
  for (const char* name : {"Atomics", "SharedArrayBuffer"}) {
    const JSAtom atom = JS_NewAtom(ctx, name);
    if (atom == JS_ATOM_NULL) return false;
    const int deleted = JS_DeleteProperty(ctx, global.get(), atom, 0);
    JS_FreeAtom(ctx, atom);
    if (deleted < 0) return false;
  }
  return true;
}

}  // namespace

std::expected<PacRuntime, Error> PacRuntime::create() {
  PacRuntime made;
  made.state_ = std::make_unique<PacRunState>();
  made.runtime_ = JS_NewRuntime2(&PacRunState::malloc_functions(), made.state_.get());
  if (!made.runtime_) return std::unexpected(errors::PacEvaluation{std::string(kStartFailed)});
  JS_SetRuntimeOpaque(made.runtime_, made.state_.get());
  JS_SetMemoryLimit(made.runtime_, kPacMemoryLimit);
  JS_SetMaxStackSize(made.runtime_, kPacStackLimit);
  made.context_ = JS_NewContext(made.runtime_);
  if (!made.context_) return std::unexpected(errors::PacEvaluation{std::string(kStartFailed)});
  if (!remove_shared_memory(made.context_)) {
    return std::unexpected(errors::PacEvaluation{std::string(kStartFailed)});
  }
  // The host functions go on now, off the path of the evaluation that waits for this
  // runtime; until one starts they have no policy to read and nothing to call them.
  const JsValue global(made.context_, JS_GetGlobalObject(made.context_));
  if (auto installed = install_host_functions(made.context_, global.get()); !installed) {
    return std::unexpected(std::move(installed.error()));
  }
  return made;
}

namespace {

struct AheadCompile {
  JSContext* ctx;
  const std::string* script;
  JSValue compiled = JS_EXCEPTION;
};

void compile_script(void* arg) noexcept {
  AheadCompile& c = *static_cast<AheadCompile*>(arg);
  c.compiled = JS_Eval(c.ctx, c.script->c_str(), c.script->size(), kFileName.data(),
                       JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_COMPILE_ONLY);
}

}  // namespace

bool PacRuntime::compile_ahead(std::string script, Deadline deadline) {
  if (!JS_IsUndefined(ahead_) || script.find('\0') != std::string::npos) return false;  // never evaluated
  JS_UpdateStackTop(runtime_);
  // Compiling runs none of the script, but a text that takes long to compile is stopped
  // from outside as a script would be.
  state_->start(deadline);
  JS_SetInterruptHandler(runtime_, interrupt_at_deadline, state_.get());
  AheadCompile compile{.ctx = context_, .script = &script};
  if (!run_stoppable(deadline, compile_script, &compile)) {
    abandon();
    return false;
  }
  JS_SetInterruptHandler(runtime_, nullptr, nullptr);
  state_->finish();
  if (JS_IsException(compile.compiled)) {
    drop_pending_exception(context_);
    return false;
  }
  ahead_ = compile.compiled;
  ahead_text_ = std::make_unique<const std::string>(std::move(script));
  return true;
}

JSValue PacRuntime::take_compiled(const std::string& script) {
  const JSValue compiled = std::exchange(ahead_, JS_UNDEFINED);
  const bool same = ahead_text_ && *ahead_text_ == script;
  ahead_text_.reset();
  if (same) return compiled;
  JS_FreeValue(context_, compiled);
  return JS_UNDEFINED;
}

bool deadline_passed(Deadline deadline) { return std::chrono::steady_clock::now() >= deadline; }

namespace {

// The script's answer as text, run in `runtime`, which is spent afterwards.
std::expected<std::string, Error> answer_in(PacRuntime& runtime, const std::string& script, std::string_view url,
                                            std::string_view host, const PacPolicy& policy,
                                            std::optional<Deadline> deadline) {
  JSRuntime* rt = runtime.runtime();
  JSContext* ctx = runtime.context();
  // The runtime may have been made in another frame, or on another thread; the stack
  // limit counts from this one.
  JS_UpdateStackTop(rt);
  // A script whose deadline has already passed does not start: the interrupt would stop it
  // at the engine's first look, but a short script can finish before the engine looks.
  if (deadline && deadline_passed(*deadline)) return std::unexpected(pac_evaluation(kLoadFailed, "interrupted"));
  if (const std::size_t nul = script.find('\0'); nul != std::string::npos) {
    return std::unexpected(pac_evaluation(
        kLoadFailed,
        std::format("String contained internal null bytes: nul byte found in provided data at position: {}", nul)));
  }
  // The host functions, on the global object since the runtime was made, read the policy
  // for the length of the call; the interrupt handler reads the deadline.
  PacPolicy policy_copy = policy;
  PacRunState& state = runtime.run_state();
  state.start(deadline);
  if (deadline) JS_SetInterruptHandler(rt, interrupt_at_deadline, &state);
  JS_SetContextOpaque(ctx, &policy_copy);
  ScriptRun run{.ctx = ctx,
                .script = &script,
                .compiled = runtime.take_compiled(script),
                .url = url,
                .host = host,
                .reached = Reached::Load,
                .answer = JS_UNDEFINED,
                .thrown = {}};
  if (deadline && !run_stoppable(*deadline, run_script, &run)) {
    // Stopped inside the engine: the runtime cannot be touched again.
    runtime.abandon();
    return std::unexpected(pac_evaluation(failed_at(run.reached), "interrupted"));
  }
  if (!deadline) run_script(&run);
  JS_SetInterruptHandler(rt, nullptr, nullptr);
  JS_SetContextOpaque(ctx, nullptr);
  state.finish();

  if (run.reached == Reached::NoEntryPoint) return std::unexpected(errors::PacEvaluation{std::string(kNoEntryPoint)});
  if (run.reached != Reached::Answered) {
    return std::unexpected(pac_evaluation(failed_at(run.reached), thrown_detail(ctx, run.thrown)));
  }
  const JsValue answer(ctx, run.answer);
  auto text = to_text(ctx, answer.get());
  if (!text) return std::unexpected(js_error_message(ctx, kNotAString, text.error()));
  return std::move(*text);
}

}  // namespace

std::expected<std::vector<RouteStep>, Error> run_pac_script_in(PacRuntime& runtime, const std::string& script,
                                                               std::string_view url, std::string_view host,
                                                               const PacPolicy& policy,
                                                               std::optional<Deadline> deadline) {
  auto answer = answer_in(runtime, script, url, host, policy, deadline);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return parse_pac_result(*answer);
}

std::expected<std::vector<RouteStep>, Error> run_pac_script(const std::string& script, std::string_view url,
                                                            std::string_view host, const PacPolicy& policy,
                                                            std::optional<Deadline> deadline) {
  auto answer = [&]() -> std::expected<std::string, Error> {
    auto runtime = PacRuntime::create();
    if (!runtime) return std::unexpected(std::move(runtime.error()));
    return answer_in(*runtime, script, url, host, policy, deadline);
  }();  // the runtime is dropped here, before the answer is read
  if (!answer) return std::unexpected(std::move(answer.error()));
  return parse_pac_result(*answer);
}

}  // namespace corvane::pac
