/*
 * Answers Snapshot.route() and defines the read-only Python class Route. snapshot_route binds and
 * converts the arguments, parses the engine name and checks the engine, script and wpad rules. It
 * then calls route_request with the interpreter released. route_to_fields turns the result into a
 * RouteValue, writing each proxy step as URL text through a per-thread cache of recent steps, and
 * create_object wraps that value. The getters, equality, hash and repr only read the RouteValue,
 * and repr masks the URL passwords that the getters return in full.
 */
#include "route.h"

#include <array>
#include <cstring>
#include <format>
#include <utility>
#include <variant>

#include "args.h"
#include "classes.h"
#include "detach.h"
#include "entry.h"
#include "text.h"
#include "util/debug.h"
#include "util/siphash.h"
#include "util/url.h"

namespace corvane::py {

namespace {

// A URL the route request could not parse keeps its own text under ERR_INVALID_URL; every other
// failure goes through to_binding_error.
BindingError from_failure(const RouteFailure& failure) {
  if (const auto* url = std::get_if<UrlError>(&failure)) {
    return BindingError{std::string(to_string(*url)), ERR_INVALID_URL};
  }
  return to_binding_error(std::get<Error>(failure));
}

BindingError invalid_argument(std::string message) { return BindingError{std::move(message), ERR_INVALID_ARG_VALUE}; }

}  // namespace

// Each enumerator has its own case, so std::unreachable only marks a value outside the four.
std::string_view to_string(RouteKind kind) {
  switch (kind) {
    case RouteKind::Steps:
      return "steps";
    case RouteKind::Pac:
      return "pac";
    case RouteKind::PacInline:
      return "pac-inline";
    case RouteKind::Wpad:
      return "wpad";
  }
  std::unreachable();
}

// An absent argument and "none" both select PacEngine::None, so pac=None and pac="none" route
// alike; the comparison is exact, so "Native" or " auto" fails.
std::expected<PacEngine, BindingError> parse_pac_engine(std::optional<std::string_view> pac) {
  if (!pac || *pac == "none") return PacEngine::None;
  if (*pac == "native") return PacEngine::Native;
  if (*pac == "quickjs") return PacEngine::Quickjs;
  if (*pac == "auto") return PacEngine::Auto;
  return std::unexpected(invalid_argument("unknown pac " + debug::quoted(*pac)));
}

// The checks run in a fixed order and the first failure wins: with engine None, a script and
// wpad=True together report the script. A script of exactly kMaxScriptBytes passes, and one byte
// more fails.
std::expected<RouteOptions, BindingError> check_route_options(PacEngine engine, std::optional<std::string> script,
                                                              bool wpad, const PacPolicy& policy) {
  if (engine == PacEngine::None && script) {
    return std::unexpected(invalid_argument("script needs a pac engine to run it"));
  }
  if ((engine == PacEngine::None || engine == PacEngine::Quickjs) && wpad) {
    return std::unexpected(invalid_argument("wpad is discovery by the OS, which needs pac \"native\" or \"auto\""));
  }
  if (script && script->size() > kMaxScriptBytes) {
    return std::unexpected(invalid_argument("script is longer than 1 MiB"));
  }
  return RouteOptions{policy, std::move(script), wpad, engine};
}

namespace {

// Writing a step's proxy URL parses a URL, which costs more than the rest of a route. It is
// a pure function of the step, and a configuration has at most a few proxies, so each
// thread keeps the texts of the steps it wrote last.
class RecentStepTexts {
 public:
  // An entry without text is an unused slot, so a default-constructed step never matches before
  // anything has been remembered.
  const std::string* find(const RouteStep& step) const {
    for (const Entry& e : entries_) {
      if (e.text && e.step == step) return &*e.text;
    }
    return nullptr;
  }

  // Slots are overwritten in turn as next_ cycles 0, 1, 2, 3, 0, so the fifth distinct step
  // replaces the first one written. step_url_text only calls this after a miss, so a cached step
  // is not stored twice.
  void remember(const RouteStep& step, const std::string& text) {
    Entry& e = entries_[next_];
    next_ = (next_ + 1) % entries_.size();
    e.step = step;
    e.text = text;
  }

 private:
  struct Entry {
    RouteStep step;
    std::optional<std::string> text;
  };
  std::array<Entry, 4> entries_;
  std::size_t next_ = 0;
};

// Each thread has its own cache, so routes running on different threads share nothing and need no
// lock.
thread_local RecentStepTexts recent_step_texts;

}  // namespace

// A direct step bypasses the cache. A step with no URL form fails with ERR_CORVANE and is not
// cached, so it is tried again on every call.
std::expected<std::string, BindingError> step_url_text(const RouteStep& step) {
  if (step.kind == RouteStep::Kind::Direct) return std::string("direct");
  if (const std::string* known = recent_step_texts.find(step)) return *known;
  std::optional<Url> url = RouteStep::to_url(step);
  if (!url) return std::unexpected(BindingError{debug_string(step) + " has no URL form", ERR_CORVANE});
  std::string text(url->href());
  recent_step_texts.remember(step, text);
  return text;
}

// The first step without a URL form fails the whole conversion, and no partial list is kept. A
// result that is neither steps, a PAC URL nor an inline script becomes Wpad, which carries no
// field.
std::expected<RouteValue, BindingError> route_to_fields(RouteResult result) {
  RouteValue value;
  value.engine = result.engine;
  if (auto* steps = std::get_if<std::vector<RouteStep>>(&result.value)) {
    std::vector<std::string> texts;
    texts.reserve(steps->size());
    for (const RouteStep& step : *steps) {
      auto text = step_url_text(step);
      if (!text) return std::unexpected(std::move(text.error()));
      texts.push_back(std::move(*text));
    }
    value.kind = RouteKind::Steps;
    value.steps = std::move(texts);
  } else if (auto* pac = std::get_if<RouteResult::Pac>(&result.value)) {
    value.kind = RouteKind::Pac;
    value.pac_url = std::move(pac->url);
  } else if (auto* inline_script = std::get_if<RouteResult::PacInline>(&result.value)) {
    value.kind = RouteKind::PacInline;
    value.script = std::move(inline_script->script);
  } else {
    value.kind = RouteKind::Wpad;
  }
  return value;
}

std::string mask_url_password(std::string_view text) {
  std::expected<Url, UrlError> url = Url::parse(text);
  if (!url || url->password().empty() || !url->set_password("***")) return std::string(text);
  return std::string(url->href());
}

// ---------------------------------------------------------------------------------------
// Snapshot.route()

namespace {

// Only url is marked positional. Each entry's position is the slot that bind fills in the bound
// array.
constexpr Parameter kRouteParameters[] = {
    {.name = "url", .positional = true, .required = true},
    {.name = "pac"},
    {.name = "script"},
    {.name = "wpad"},
    {.name = "policy"},
};
constexpr Signature kRouteSignature{.callable = "Snapshot.route()", .parameters = kRouteParameters};

// The UTF-8 text of a str argument without a copy: it lives as long as the argument, which
// the caller holds for the whole call. Anything else fails as to_text does.
std::optional<std::string_view> text_view(PyObject* value, std::string_view parameter) {
  if (PyUnicode_Check(value)) {
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(value, &size)) {
      return std::string_view(data, static_cast<std::size_t>(size));
    }
    PyErr_Clear();  // to_text raises it again, with its note
  }
  (void)to_text(value, parameter);
  return std::nullopt;
}

}  // namespace

PyObject* snapshot_route(const ProxyMode& mode, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // A null slot means the argument was not given, and every later conversion tests for that.
  std::array<PyObject*, std::size(kRouteParameters)> bound{};
  if (nargs == 1 && kwnames == nullptr) {
    bound[0] = args[0];  // route(url), the common call, needs no binding by name
  } else if (!py::bind(kRouteSignature, args, nargs, kwnames, bound)) {
    return nullptr;
  }

  // The view borrows the argument's buffer and is still used after the interpreter is released
  // below; the caller's reference keeps that buffer alive.
  const std::optional<std::string_view> url = text_view(bound[0], "url");
  if (!url) return nullptr;
  std::optional<std::string> pac;
  // Conversions run in parameter order, so a type error in pac is reported before one in script,
  // and all of them come before an unknown engine name or a broken rule.
  if (bound[1] != nullptr && !(pac = to_text(bound[1], "pac"))) return nullptr;
  std::optional<std::string> script;
  if (bound[2] != nullptr && !(script = to_text(bound[2], "script"))) return nullptr;
  bool wpad = false;
  if (bound[3] != nullptr) {
    const std::optional<bool> given = to_bool(bound[3], "wpad");
    if (!given) return nullptr;
    wpad = *given;
  }
  // The default policy lives in this frame and a given one lives inside its instance; either is
  // read through the pointer only until check_route_options copies it into RouteOptions.
  const PacPolicy default_policy;
  const PacPolicy* policy = &default_policy;
  if (bound[4] != nullptr) {
    PyTypeObject* policy_type = class_type(ClassId::PacPolicy);
    // When the class type is missing, this returns null as well; a policy of another type fails in
    // to_instance.
    if (policy_type == nullptr || to_instance(bound[4], policy_type, "policy") == nullptr) return nullptr;
    policy = &value_of<PacPolicy>(bound[4]);
  }

  const std::expected<PacEngine, BindingError> engine = parse_pac_engine(pac);
  if (!engine) return raise(engine.error());
  std::expected<RouteOptions, BindingError> options = check_route_options(*engine, std::move(script), wpad, *policy);
  if (!options) return raise(options.error());

  // The lambda runs while scope holds the interpreter released, and only mode, url, options and
  // the wait check cross into it.
  std::expected<RouteResult, RouteFailure> result = [&] {
    DetachedScope scope;
    // While an evaluation is waited for, signals are handled as Python's own waits handle
    // them: a handler that raises (KeyboardInterrupt, say) ends the wait, and the route
    // raises that; the evaluation goes on without this caller.
    const pac::WaitCheck check = [&scope] { return scope.signal_handler_raised(); };
    return route_request(mode, *url, *options, check);
  }();
  // Every other failure is converted by from_failure and raised here, after scope has ended.
  if (!result) {
    if (std::holds_alternative<pac::WaitAbandoned>(result.error())) return nullptr;  // the handler's exception
    return raise(from_failure(result.error()));
  }
  // A step with no URL form can still fail here, even though routing itself succeeded.
  std::expected<RouteValue, BindingError> fields = route_to_fields(std::move(*result));
  if (!fields) return raise(fields.error());
  return create_object(ClassId::Route, std::move(*fields));
}

// ---------------------------------------------------------------------------------------
// The class Route

namespace {

constexpr const char* kDoc =
    "Where a request to one URL goes: `kind`, the one field that kind carries, and the engine\n"
    "that answered it.\n"
    "\n"
    "`kind` is `\"steps\"`, `\"pac\"`, `\"pac-inline\"` or `\"wpad\"`. `steps` holds `\"direct\"` or\n"
    "proxy URLs with their credentials, so do not log it. `engine` is `\"none\"`, `\"native\"`\n"
    "or `\"quickjs\"`.";

// Every slot below reads the value through this; richcompare calls it on other only after the type
// check.
const RouteValue& route(PyObject* self) { return value_of<RouteValue>(self); }

PyObject* get_kind(PyObject* self, void*) {
  return guarded<nullptr>([&] { return new_text(to_string(route(self).kind)); });
}

// Returns None for every kind but Steps, and for a Steps value whose list is absent.
PyObject* get_steps(PyObject* self, void*) {
  return guarded<nullptr>([&]() -> PyObject* {
    const auto& steps = route(self).steps;
    if (!steps) Py_RETURN_NONE;
    return new_text_list(*steps);
  });
}

PyObject* get_pac_url(PyObject* self, void*) {
  return guarded<nullptr>([&] { return new_optional_text(route(self).pac_url); });
}

PyObject* get_script(PyObject* self, void*) {
  return guarded<nullptr>([&] { return new_optional_text(route(self).script); });
}

PyObject* get_engine(PyObject* self, void*) {
  return guarded<nullptr>([&] { return new_text(to_string(route(self).engine)); });
}

// Equality of all five fields; every other operator, and any other type, is NotImplemented.
PyObject* richcompare(PyObject* self, PyObject* other, int op) {
  // PyObject_TypeCheck also accepts a subclass of self's type. An ordering or a foreign type gives
  // NotImplemented, so Python tries the reflected operation and, for ==, then falls back to
  // identity.
  if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, Py_TYPE(self))) Py_RETURN_NOTIMPLEMENTED;
  const bool equal = route(self) == route(other);
  // For Py_NE the answer is negated, so equal values give False.
  return Py_NewRef((equal == (op == Py_EQ)) ? Py_True : Py_False);
}

// SipHash-1-3 under zero keys over the fields in order, each text followed by 0xFF and each
// optional field led by a presence word, so that the value is the same in every process.
Py_hash_t hash(PyObject* self) {
  const RouteValue& value = route(self);
  util::SipHasher13 hasher;
  hasher.write_text(to_string(value.kind));
  // The presence word keeps steps=None apart from steps=[]: the first writes 0, while the second
  // writes 1 and then a count of 0.
  hasher.write_u32_le(value.steps ? 1 : 0);
  if (value.steps) {
    hasher.write_u32_le(static_cast<std::uint32_t>(value.steps->size()));
    for (const std::string& step : *value.steps) hasher.write_text(step);
  }
  // pac_url and script each get the same presence word and text, in that fixed order.
  for (const std::optional<std::string>* text : {&value.pac_url, &value.script}) {
    hasher.write_u32_le(*text ? 1 : 0);
    if (*text) hasher.write_text(**text);
  }
  hasher.write_text(to_string(value.engine));
  // The hash reads the same fields that operator== compares, so equal Routes hash alike.
  return util::python_hash32(hasher.finish());
}

// Characters (Unicode scalar values) of a UTF-8 text: the bytes that start one.
std::size_t char_count(std::string_view utf8) {
  std::size_t count = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx, so the 0xC0 mask counts only leading bytes:
  // "é" (0xC3 0xA9) counts 1 and "aé" counts 2.
  for (char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

PyObject* repr(PyObject* self) {
  return guarded<nullptr>([&]() -> PyObject* {
    const RouteValue& value = route(self);
    // repr_text gives each text its Python quotes and escapes; when it fails, null is returned
    // with the error already set.
    const std::optional<std::string> kind = repr_text(to_string(value.kind));
    if (!kind) return nullptr;
    std::string out = "Route(kind=" + *kind;
    switch (value.kind) {
      case RouteKind::Steps: {
        // A Steps value with no list still prints steps=[]. Each step is masked before printing,
        // although the steps getter returns passwords in full.
        std::vector<std::string> masked;
        if (value.steps) {
          masked.reserve(value.steps->size());
          for (const std::string& step : *value.steps) masked.push_back(mask_url_password(step));
        }
        const std::optional<std::string> list = repr_text_list(masked);
        if (!list) return nullptr;
        out += ", steps=" + *list;
        break;
      }
      case RouteKind::Pac: {
        // An absent URL prints as ''.
        const std::optional<std::string> url = repr_text(mask_url_password(value.pac_url.value_or("")));
        if (!url) return nullptr;
        out += ", pac_url=" + *url;
        break;
      }
      case RouteKind::PacInline:
        // The inline script itself is never shown: the 3-byte script "aé" prints as script=<2
        // chars>.
        out += std::format(", script=<{} chars>", char_count(value.script.value_or("")));
        break;
      // Wpad carries no field, so only kind and engine appear.
      case RouteKind::Wpad:
        break;
    }
    const std::optional<std::string> engine = repr_text(to_string(value.engine));
    if (!engine) return nullptr;
    out += ", engine=" + *engine + ")";
    return new_text(out);
  });
}

// No setter is given, so every attribute is read-only.
PyGetSetDef getters[] = {
    {"kind", get_kind, nullptr, nullptr, nullptr},
    {"steps", get_steps, nullptr, nullptr, nullptr},
    {"pac_url", get_pac_url, nullptr, nullptr, nullptr},
    {"script", get_script, nullptr, nullptr, nullptr},
    {"engine", get_engine, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The type has no tp_new or tp_init slot and is flagged DISALLOW_INSTANTIATION, so Python code
// cannot call Route(); instances come from create_object, as in snapshot_route.
PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {Py_tp_dealloc, slot(&dealloc<RouteValue>)},
    {Py_tp_getset, getters},
    {Py_tp_richcompare, slot(&richcompare)},
    {Py_tp_hash, slot(&hash)},
    {Py_tp_repr, slot(&repr)},
    {0, nullptr},
};

PyType_Spec spec = {
    "corvane.Route",
    static_cast<int>(sizeof(Holder<RouteValue>)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    slots,
};

}  // namespace

// The spec is a single static object, handed out by reference.
PyType_Spec& route_spec() { return spec; }

}  // namespace corvane::py
