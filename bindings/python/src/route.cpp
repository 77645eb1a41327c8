#include "route.h"

#include <array>
#include <cstring>
#include <format>
#include <utility>

#include "args.h"
#include "classes.h"
#include "entry.h"
#include "text.h"
#include "util/debug.h"
#include "util/url.h"

namespace corvane::py {

namespace {

BindingError from_failure(const RouteFailure& failure) {
  if (const auto* url = std::get_if<UrlError>(&failure)) {
    return BindingError{std::string(to_string(*url)), ERR_INVALID_URL};
  }
  const Error& error = std::get<Error>(failure);
  return BindingError{error.to_string(), error.code()};
}

BindingError invalid_argument(std::string message) { return BindingError{std::move(message), ERR_INVALID_ARG_VALUE}; }

// Detaches the calling thread from the interpreter for the life of the object; the
// destructor re-attaches, also when an exception leaves the scope.
class Detached {
 public:
  Detached() : state_(PyEval_SaveThread()) {}
  ~Detached() { PyEval_RestoreThread(state_); }
  Detached(const Detached&) = delete;
  Detached& operator=(const Detached&) = delete;

 private:
  PyThreadState* state_;
};

}  // namespace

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

std::expected<PacEngine, BindingError> parse_pac_engine(std::optional<std::string_view> pac) {
  if (!pac || *pac == "none") return PacEngine::None;
  if (*pac == "native") return PacEngine::Native;
  if (*pac == "quickjs") return PacEngine::Quickjs;
  if (*pac == "auto") return PacEngine::Auto;
  return std::unexpected(invalid_argument("unknown pac " + debug::quoted(*pac)));
}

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
  const std::string* find(const RouteStep& step) const {
    for (const Entry& e : entries_) {
      if (e.text && e.step == step) return &*e.text;
    }
    return nullptr;
  }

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

thread_local RecentStepTexts recent_step_texts;

}  // namespace

std::expected<std::string, BindingError> step_url_text(const RouteStep& step) {
  if (step.kind == RouteStep::Kind::Direct) return std::string("direct");
  if (const std::string* known = recent_step_texts.find(step)) return *known;
  std::optional<Url> url = RouteStep::to_url(step);
  if (!url) return std::unexpected(BindingError{debug_string(step) + " has no URL form", ERR_CORVANE});
  std::string text(url->href());
  recent_step_texts.remember(step, text);
  return text;
}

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

constexpr Parameter kRouteParameters[] = {
    {.name = "url", .positional = true, .required = true},
    {.name = "pac"},
    {.name = "script"},
    {.name = "wpad"},
    {.name = "policy"},
};
constexpr Signature kRouteSignature{.callable = "Snapshot.route()", .parameters = kRouteParameters};

}  // namespace

PyObject* snapshot_route(const ProxyMode& mode, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, std::size(kRouteParameters)> bound{};
  if (!bind(kRouteSignature, args, nargs, kwnames, bound)) return nullptr;

  const std::optional<std::string> url = to_text(bound[0], "url");
  if (!url) return nullptr;
  std::optional<std::string> pac;
  if (bound[1] != nullptr && !(pac = to_text(bound[1], "pac"))) return nullptr;
  std::optional<std::string> script;
  if (bound[2] != nullptr && !(script = to_text(bound[2], "script"))) return nullptr;
  bool wpad = false;
  if (bound[3] != nullptr) {
    const std::optional<bool> given = to_bool(bound[3], "wpad");
    if (!given) return nullptr;
    wpad = *given;
  }
  const PacPolicy default_policy;
  const PacPolicy* policy = &default_policy;
  if (bound[4] != nullptr) {
    PyTypeObject* policy_type = class_type(ClassId::PacPolicy);
    if (policy_type == nullptr || to_instance(bound[4], policy_type, "policy") == nullptr) return nullptr;
    policy = &value_of<PacPolicy>(bound[4]);
  }

  const std::expected<PacEngine, BindingError> engine = parse_pac_engine(pac);
  if (!engine) return raise(engine.error());
  std::expected<RouteOptions, BindingError> options = check_route_options(*engine, std::move(script), wpad, *policy);
  if (!options) return raise(options.error());

  std::expected<RouteResult, RouteFailure> result = std::unexpected(UrlError::Overflow);
  {
    const Detached detached;
    result = route_request(mode, *url, *options);
  }
  if (!result) return raise(from_failure(result.error()));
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

const RouteValue& route(PyObject* self) { return value_of<RouteValue>(self); }

PyObject* get_kind(PyObject* self, void*) {
  return guarded<nullptr>([&] { return new_text(to_string(route(self).kind)); });
}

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
  if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, Py_TYPE(self))) Py_RETURN_NOTIMPLEMENTED;
  const bool equal = route(self) == route(other);
  return Py_NewRef((equal == (op == Py_EQ)) ? Py_True : Py_False);
}

Py_hash_t hash(PyObject*) {
  raise_not_built("hashing a Route");
  return -1;
}

// The interpreter's repr() of `object` appended to `out`; false with the failure set. Takes
// over the reference to `object`.
bool append_repr(std::string& out, PyObject* object) {
  if (object == nullptr) return false;
  PyObject* text = PyObject_Repr(object);
  Py_DECREF(object);
  if (text == nullptr) return false;
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text, &size);
  if (data != nullptr) out.append(data, static_cast<std::size_t>(size));
  Py_DECREF(text);
  return data != nullptr;
}

// Characters (Unicode scalar values) of a UTF-8 text: the bytes that start one.
std::size_t char_count(std::string_view utf8) {
  std::size_t count = 0;
  for (char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

PyObject* repr(PyObject* self) {
  return guarded<nullptr>([&]() -> PyObject* {
    const RouteValue& value = route(self);
    std::string out = "Route(kind=";
    if (!append_repr(out, new_text(to_string(value.kind)))) return nullptr;
    switch (value.kind) {
      case RouteKind::Steps: {
        std::vector<std::string> masked;
        if (value.steps) {
          masked.reserve(value.steps->size());
          for (const std::string& step : *value.steps) masked.push_back(mask_url_password(step));
        }
        out += ", steps=";
        if (!append_repr(out, new_text_list(masked))) return nullptr;
        break;
      }
      case RouteKind::Pac:
        out += ", pac_url=";
        if (!append_repr(out, new_text(mask_url_password(value.pac_url.value_or(""))))) return nullptr;
        break;
      case RouteKind::PacInline:
        out += std::format(", script=<{} chars>", char_count(value.script.value_or("")));
        break;
      case RouteKind::Wpad:
        break;
    }
    out += ", engine=";
    if (!append_repr(out, new_text(to_string(value.engine)))) return nullptr;
    out += ')';
    return new_text(out);
  });
}

PyGetSetDef getters[] = {
    {"kind", get_kind, nullptr, nullptr, nullptr},
    {"steps", get_steps, nullptr, nullptr, nullptr},
    {"pac_url", get_pac_url, nullptr, nullptr, nullptr},
    {"script", get_script, nullptr, nullptr, nullptr},
    {"engine", get_engine, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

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

PyType_Spec& route_spec() { return spec; }

}  // namespace corvane::py
