/*
 * Puts native wrappers in front of the callable own properties of selected built-in constructors,
 * prototypes and JSON. Each wrapper stops the script once the deadline has passed; for the
 * length-walking Array methods, it also refuses oversized lengths before calling the original.
 * guard_builtins gathers the targets from the global object, and a single Guard wraps them all.
 * The Guard remembers each original it has wrapped, so a function reached twice gets the same
 * wrapper. Each wrapper keeps the original and Symbol.isConcatSpreadable in its data slots, and
 * its magic bits choose its checks.
 */
#include "pac/pac_builtin_guard.h"

#include <array>
#include <string_view>
#include <unordered_map>

#include "pac/pac_allocator.h"

namespace corvane::pac {
namespace {

// Magic bits of a wrapper: check the receiver's length, and for concat also check each argument
// that would be spread.
constexpr int kChecksThis = 1;
constexpr int kChecksSpreadArguments = 2;

// Array.prototype methods that walk no length: they read one element, or hand the work to
// an iterator or to join, which is checked itself.
constexpr std::array<std::string_view, 7> kNoWalk = {"at", "push", "pop", "keys", "values", "entries", "toString"};

// Relies on the runtime's opaque pointer being its PacRunState.
PacRunState& run_state(JSContext* ctx) { return *static_cast<PacRunState*>(JS_GetRuntimeOpaque(JS_GetRuntime(ctx))); }

// 1 when the value's length is beyond kMaxWalkLength, 0 when not, -1 when reading it threw.
int too_long(JSContext* ctx, JSValueConst value) {
  // The built-in itself refuses these, with its own message.
  if (JS_IsNull(value) || JS_IsUndefined(value)) return 0;
  std::int64_t length = 0;
  // Reading the length can run a getter that throws. The -1 then passes the pending exception up.
  if (JS_GetLength(ctx, value, &length) < 0) return -1;
  // A length equal to kMaxWalkLength is still allowed; only a larger one is refused.
  return length > kMaxWalkLength ? 1 : 0;
}

// Whether concat spreads the argument: its Symbol.isConcatSpreadable, else whether it is
// an array (a proxy counts as one here). -1 when reading threw.
int spreads(JSContext* ctx, JSValueConst value, JSValueConst spreadable_symbol) {
  // Primitives are never spread, so their length is never read.
  if (!JS_IsObject(value)) return 0;
  const JSAtom atom = JS_ValueToAtom(ctx, spreadable_symbol);
  if (atom == JS_ATOM_NULL) return -1;
  const JSValue flag = JS_GetProperty(ctx, value, atom);
  JS_FreeAtom(ctx, atom);
  if (JS_IsException(flag)) return -1;
  // When no Symbol.isConcatSpreadable is set, arrays and proxies spread and anything else does
  // not.
  if (JS_IsUndefined(flag)) return JS_IsArray(value) || JS_IsProxy(value) ? 1 : 0;
  const int on = JS_ToBool(ctx, flag);
  // The flag is freed after conversion because it may be an object holding a reference.
  JS_FreeValue(ctx, flag);
  return on;
}

JSValue refuse_length(JSContext* ctx) { return JS_ThrowRangeError(ctx, "invalid array length"); }

// data[0]: the original function; data[1]: Symbol.isConcatSpreadable.
JSValue guarded_call(JSContext* ctx, JSValueConst this_val, int argc, JSValueConst* argv, int magic,
                     JSValueConst* data) {
  // The deadline comes first, before any length is read, so a script past it is stopped even by a
  // call that would pass every other check.
  if (run_state(ctx).stop_now()) return throw_interrupted(ctx);
  if ((magic & kChecksThis) != 0) {
    const int r = too_long(ctx, this_val);
    if (r < 0) return JS_EXCEPTION;
    if (r > 0) return refuse_length(ctx);
  }
  if ((magic & kChecksSpreadArguments) != 0) {
    // Only the arguments that would be spread have their length read: concat(1, arr) reads only
    // arr's length.
    for (int i = 0; i < argc; ++i) {
      const int s = spreads(ctx, argv[i], data[1]);
      if (s < 0) return JS_EXCEPTION;
      if (s == 0) continue;
      const int r = too_long(ctx, argv[i]);
      if (r < 0) return JS_EXCEPTION;
      if (r > 0) return refuse_length(ctx);
    }
  }
  // The original runs with the same receiver and arguments, so its own results and errors pass
  // through unchanged.
  return JS_Call(ctx, data[0], this_val, argc, argv);
}

// An owned value, freed with the context.
class Owned {
 public:
  // Takes over v, which the destructor frees even when it is JS_EXCEPTION.
  Owned(JSContext* ctx, JSValue v) : ctx_(ctx), v_(v) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { JS_FreeValue(ctx_, v_); }
  JSValueConst get() const { return v_; }
  bool failed() const { return JS_IsException(v_); }

 private:
  JSContext* ctx_;
  JSValue v_;
};

// Lives for one guard_builtins run. made_ holds one reference to each wrapper until destruction,
// while each redefined property holds its own.
class Guard {
 public:
  Guard(JSContext* ctx, JSValueConst spreadable) : ctx_(ctx), spreadable_(spreadable) {}
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard() {
    for (auto& [ptr, wrapper] : made_) JS_FreeValue(ctx_, wrapper);
  }

  // Replaces the function-valued own data properties of `object`. With `walks`, the
  // replacements check the receiver's length (and concat its spread arguments).
  bool wrap_all(JSValueConst object, bool walks) {
    JSPropertyEnum* names = nullptr;
    std::uint32_t count = 0;
    // Both string and symbol keys are listed, so symbol-keyed methods are wrapped too.
    if (JS_GetOwnPropertyNames(ctx_, &names, &count, object, JS_GPN_STRING_MASK | JS_GPN_SYMBOL_MASK) < 0) {
      return false;
    }
    bool ok = true;
    // Stops at the first failure, leaving the properties already replaced as they are.
    for (std::uint32_t i = 0; i < count && ok; ++i) ok = wrap(object, names[i].atom, walks);
    JS_FreePropertyEnum(ctx_, names, count);
    return ok;
  }

 private:
  // Answers -1 only when the name cannot be turned into C text. A non-walking object always gets
  // 0, so its wrappers check only the deadline.
  int magic_for(JSAtom name, bool walks) const {
    if (!walks) return 0;
    const char* text = JS_AtomToCString(ctx_, name);
    if (text == nullptr) return -1;
    const std::string_view view(text);
    int magic = kChecksThis;
    for (const std::string_view skip : kNoWalk) {
      if (view == skip) magic = 0;
    }
    // concat keeps the receiver check and adds the argument check, so its magic is 3.
    if (view == "concat") magic |= kChecksSpreadArguments;
    JS_FreeCString(ctx_, text);
    return magic;
  }

  bool wrap(JSValueConst object, JSAtom name, bool walks) {
    JSPropertyDescriptor desc;
    const int has = JS_GetOwnProperty(ctx_, &desc, object, name);
    if (has < 0) return false;
    // A property that is no longer there counts as success.
    if (has == 0) return true;
    // All three descriptor values are owned, so they are freed on whichever path returns.
    const Owned value(ctx_, desc.value);
    const Owned getter(ctx_, desc.getter);
    const Owned setter(ctx_, desc.setter);
    // Accessors, non-functions and constructors are left as they are.
    if ((desc.flags & JS_PROP_GETSET) != 0 || !JS_IsFunction(ctx_, value.get()) ||
        JS_IsConstructor(ctx_, value.get())) {
      return true;
    }
    // Keyed by the function object's address, so the same function found under another name or
    // object reuses its wrapper, along with the magic chosen the first time.
    void* const key = JS_VALUE_GET_PTR(value.get());
    auto found = made_.find(key);
    if (found == made_.end()) {
      const int magic = magic_for(name, walks);
      if (magic < 0) return false;
      const Owned fn_name(ctx_, JS_GetPropertyStr(ctx_, value.get(), "name"));
      const Owned fn_length(ctx_, JS_GetPropertyStr(ctx_, value.get(), "length"));
      if (fn_name.failed() || fn_length.failed()) return false;
      std::int32_t length = 0;
      // The wrapper takes the original's name and length.
      if (JS_ToInt32(ctx_, &length, fn_length.get()) < 0) return false;
      const char* text = JS_ToCString(ctx_, fn_name.get());
      if (text == nullptr) return false;
      std::array<JSValueConst, 2> data{value.get(), spreadable_};
      const JSValue wrapper = JS_NewCFunctionData2(ctx_, guarded_call, text, length, magic, 2, data.data());
      JS_FreeCString(ctx_, text);
      if (JS_IsException(wrapper)) return false;
      // made_ keeps the new wrapper's reference, and the property defined below gets a duplicate.
      found = made_.emplace(key, wrapper).first;
    }
    // Only the configurable, writable and enumerable flags of the original property are kept.
    const int flags = desc.flags & (JS_PROP_CONFIGURABLE | JS_PROP_WRITABLE | JS_PROP_ENUMERABLE);
    return JS_DefinePropertyValue(ctx_, object, name, JS_DupValue(ctx_, found->second), flags) >= 0;
  }

  JSContext* ctx_;
  JSValueConst spreadable_;
  std::unordered_map<void*, JSValue> made_;  // original function -> its replacement
};

}  // namespace

JSValue throw_interrupted(JSContext* ctx) {
  const JSValue error = JS_NewInternalError(ctx, "interrupted");
  if (JS_IsException(error)) return JS_EXCEPTION;
  // Marked uncatchable, so a try/catch in the script cannot swallow it.
  JS_SetUncatchableError(ctx, error);
  return JS_Throw(ctx, error);
}

bool guard_builtins(JSContext* ctx) {
  const Owned global(ctx, JS_GetGlobalObject(ctx));
  const Owned symbol(ctx, JS_GetPropertyStr(ctx, global.get(), "Symbol"));
  if (symbol.failed()) return false;
  const Owned spreadable(ctx, JS_GetPropertyStr(ctx, symbol.get(), "isConcatSpreadable"));
  if (spreadable.failed()) return false;
  // Guard borrows spreadable. It is declared after it, so it is destroyed first.
  Guard guard(ctx, spreadable.get());

  const auto constructor = [&](const char* name, bool walks) {
    const Owned ctor(ctx, JS_GetPropertyStr(ctx, global.get(), name));
    if (ctor.failed()) return false;
    const Owned proto(ctx, JS_GetPropertyStr(ctx, ctor.get(), "prototype"));
    if (proto.failed()) return false;
    // The constructor's statics are wrapped without length checks, so functions such as Array.from
    // get only the deadline check.
    return guard.wrap_all(proto.get(), walks) && guard.wrap_all(ctor.get(), false);
  };
  // Array first: its methods are the ones that check lengths, and a function shared with
  // another prototype keeps that replacement.
  if (!constructor("Array", true) || !constructor("String", false) || !constructor("ArrayBuffer", false) ||
      !constructor("RegExp", false) || !constructor("BigInt", false)) {
    return false;
  }
  const Owned uint8(ctx, JS_GetPropertyStr(ctx, global.get(), "Uint8Array"));
  if (uint8.failed()) return false;
  // The typed-array methods are shared by every typed array, so they are reached through
  // Uint8Array's parent constructor.
  const Owned typed_array(ctx, JS_GetPropertyStr(ctx, uint8.get(), "__proto__"));
  if (typed_array.failed()) return false;
  const Owned typed_proto(ctx, JS_GetPropertyStr(ctx, typed_array.get(), "prototype"));
  if (typed_proto.failed()) return false;
  if (!guard.wrap_all(typed_proto.get(), false) || !guard.wrap_all(typed_array.get(), false)) return false;
  const Owned json(ctx, JS_GetPropertyStr(ctx, global.get(), "JSON"));
  if (json.failed()) return false;
  // JSON's functions get only the deadline check.
  return guard.wrap_all(json.get(), false);
}

}  // namespace corvane::pac
