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
#include "pac/pac_builtin_guard.h"
#include "pac/pac_result.h"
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

// What a thrown value says about the failure: an error object's message, or any other
// value as text.
std::string thrown_detail(JSContext* ctx, JSValueConst thrown) {
  if (JS_IsError(thrown)) {
    const JsValue message(ctx, JS_GetPropertyStr(ctx, thrown, "message"));
    if (message.is_exception()) {
      drop_pending_exception(ctx);
      return {};
    }
    if (JS_IsUndefined(message.get())) return {};
    auto text = to_text(ctx, message.get());
    if (!text) {
      if (!text.error().engine_text) drop_pending_exception(ctx);
      return {};
    }
    return std::move(*text);
  }
  auto text = to_text(ctx, thrown);
  if (!text) {
    if (!text.error().engine_text) drop_pending_exception(ctx);
    return "a value that is not a string";
  }
  return std::move(*text);
}

Error pac_evaluation(std::string_view context, std::string_view detail) {
  std::string reason;
  reason.reserve(context.size() + 2 + detail.size());
  reason.append(context).append(": ").append(detail);
  return errors::PacEvaluation{sanitize_message(reason)};
}

PacRunState& run_state_of(JSContext* ctx) {
  return *static_cast<PacRunState*>(JS_GetRuntimeOpaque(JS_GetRuntime(ctx)));
}

// The failure pending in the context, under `context`. Once memory has been refused at
// the deadline, whatever failed afterwards failed for that reason: the script was
// stopped, as by the interrupt.
Error js_error_message(JSContext* ctx, std::string_view context) {
  if (run_state_of(ctx).refused()) {
    drop_pending_exception(ctx);
    return pac_evaluation(context, "interrupted");
  }
  const JsValue thrown(ctx, JS_GetException(ctx));
  return pac_evaluation(context, thrown_detail(ctx, thrown.get()));
}

Error js_error_message(JSContext* ctx, std::string_view context, const ConversionFailure& failure) {
  if (failure.engine_text && !run_state_of(ctx).refused()) return pac_evaluation(context, *failure.engine_text);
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
  try {
    if (const auto answer = answer_before_conversion(fn, passed)) return std::visit(ToJs{ctx}, *answer);
    const std::size_t count = arguments_to_convert(fn, passed);
    // The date and time functions take at most seven; the others read at most three.
    constexpr std::size_t kInline = 8;
    std::array<std::string, kInline> inline_args;
    std::vector<std::string> many_args(count > kInline ? count : 0);
    const std::span<std::string> args = count > kInline ? std::span(many_args) : std::span(inline_args).first(count);
    for (std::size_t i = 0; i < count; ++i) {
      auto text = to_text(ctx, argv[i]);
      if (!text) {
        if (text.error().engine_text) return JS_ThrowTypeError(ctx, "%s", text.error().engine_text->c_str());
        return JS_EXCEPTION;
      }
      args[i] = std::move(*text);
    }
    return std::visit(ToJs{ctx}, fn.call(args, policy_of(ctx)));
  } catch (const std::bad_alloc&) {
    return JS_ThrowOutOfMemory(ctx);
  } catch (...) {
    return JS_ThrowInternalError(ctx, "the host function %.*s failed", static_cast<int>(fn.name.size()),
                                 fn.name.data());
  }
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

// Loads the script, finds its entry point and calls it; the answer as text.
std::expected<std::string, Error> call_find_proxy_for_url(JSContext* ctx, const std::string& script,
                                                          std::string_view url, std::string_view host) {
  const JsValue global(ctx, JS_GetGlobalObject(ctx));
  if (auto installed = install_host_functions(ctx, global.get()); !installed) {
    return std::unexpected(std::move(installed.error()));
  }

  if (const std::size_t nul = script.find('\0'); nul != std::string::npos) {
    return std::unexpected(pac_evaluation(
        kLoadFailed,
        std::format("String contained internal null bytes: nul byte found in provided data at position: {}", nul)));
  }
  {
    const JsValue completion(ctx, JS_Eval(ctx, script.c_str(), script.size(), kFileName.data(), JS_EVAL_TYPE_GLOBAL));
    if (completion.is_exception()) return std::unexpected(js_error_message(ctx, kLoadFailed));
  }

  std::optional<JsValue> entry;
  for (const char* name : {"FindProxyForURL", "FindProxyForURLEx"}) {
    JsValue candidate(ctx, JS_GetPropertyStr(ctx, global.get(), name));
    if (candidate.is_exception()) return std::unexpected(js_error_message(ctx, kEntryReadFailed));
    if (JS_IsFunction(ctx, candidate.get())) {
      entry.emplace(std::move(candidate));
      break;
    }
  }
  if (!entry) return std::unexpected(errors::PacEvaluation{std::string(kNoEntryPoint)});

  const JsValue url_value(ctx, JS_NewStringLen(ctx, url.data(), url.size()));
  if (url_value.is_exception()) return std::unexpected(js_error_message(ctx, kCallFailed));
  const JsValue host_value(ctx, JS_NewStringLen(ctx, host.data(), host.size()));
  if (host_value.is_exception()) return std::unexpected(js_error_message(ctx, kCallFailed));
  std::array<JSValue, 2> args{url_value.get(), host_value.get()};
  const JsValue returned(ctx, JS_Call(ctx, entry->get(), JS_UNDEFINED, 2, args.data()));
  if (returned.is_exception()) return std::unexpected(js_error_message(ctx, kCallFailed));

  auto text = to_text(ctx, returned.get());
  if (!text) return std::unexpected(js_error_message(ctx, kNotAString, text.error()));
  return std::move(*text);
}

int interrupt_at_deadline(JSRuntime* /*rt*/, void* opaque) noexcept {
  return static_cast<PacRunState*>(opaque)->stop_now() ? 1 : 0;
}

}  // namespace

void PacRuntime::FreeRuntime::operator()(JSRuntime* rt) const { JS_FreeRuntime(rt); }
void PacRuntime::FreeContext::operator()(JSContext* ctx) const { JS_FreeContext(ctx); }

std::expected<PacRuntime, Error> PacRuntime::create() {
  PacRuntime made;
  made.state_ = std::make_unique<PacRunState>();
  made.runtime_.reset(JS_NewRuntime2(&PacRunState::malloc_functions(), made.state_.get()));
  if (!made.runtime_) return std::unexpected(errors::PacEvaluation{std::string(kStartFailed)});
  JS_SetRuntimeOpaque(made.runtime_.get(), made.state_.get());
  JS_SetMemoryLimit(made.runtime_.get(), kPacMemoryLimit);
  JS_SetMaxStackSize(made.runtime_.get(), kPacStackLimit);
  made.context_.reset(JS_NewContext(made.runtime_.get()));
  if (!made.context_) return std::unexpected(errors::PacEvaluation{std::string(kStartFailed)});
  if (!guard_builtins(made.context_.get())) {
    drop_pending_exception(made.context_.get());
    return std::unexpected(errors::PacEvaluation{std::string(kStartFailed)});
  }
  return made;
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
  // The host functions read the policy for the length of the call; the interrupt handler,
  // the memory functions and the guarded built-ins read the deadline.
  PacPolicy policy_copy = policy;
  PacRunState& state = runtime.run_state();
  state.start(deadline);
  if (deadline) JS_SetInterruptHandler(rt, interrupt_at_deadline, &state);
  JS_SetContextOpaque(ctx, &policy_copy);
  auto answer = call_find_proxy_for_url(ctx, script, url, host);
  JS_SetInterruptHandler(rt, nullptr, nullptr);
  JS_SetContextOpaque(ctx, nullptr);
  state.finish();
  return answer;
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
