/*
 * Turns the env and precedence arguments into ReadOptions. parse_read_options copies env into a
 * new dict, extracts its text pairs and parses precedence. It then reads the proxy variables
 * either from those pairs or from the process environment, and apply later layers them over a
 * system configuration. Every failure leaves a Python exception set and returns an empty optional.
 */
#include "read_options.h"

#include <format>
#include <utility>

#include "system_env.h"
#include "util/debug.h"
#include "util/unicode.h"

namespace corvane::py {

namespace {

// Holds the per-object lock of `object` in the free-threaded build for the life of the
// guard, released also when the work in between throws. The other build has no such lock.
class CriticalSection {
 public:
#ifdef Py_GIL_DISABLED
  explicit CriticalSection(PyObject* object) { PyCriticalSection_Begin(&section_, object); }
  ~CriticalSection() { PyCriticalSection_End(&section_); }
#else
  explicit CriticalSection(PyObject*) {}
#endif
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

#ifdef Py_GIL_DISABLED
 private:
  PyCriticalSection section_{};
#endif
};

bool not_text(PyObject* value) {
  PyObject* type_name = PyType_GetName(Py_TYPE(value));
  if (type_name == nullptr) return false;
  // Always answers false, so callers can write `return not_text(...)`. If the type name cannot be
  // had, that failure is the one left set instead of TypeError.
  PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of 'str'", type_name);
  Py_DECREF(type_name);
  return false;
}

enum class KeyText { Ok, Skip, Failed };

// The key as UTF-8; a key that holds a lone surrogate is skipped.
KeyText key_text(PyObject* key, std::string& out) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(key, &size);
  if (data != nullptr) {
    out.assign(data, static_cast<std::size_t>(size));
    return KeyText::Ok;
  }
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return KeyText::Failed;
  PyErr_Clear();
  return KeyText::Skip;
}

// The value as UTF-8, lossily: a lone surrogate is encoded as such ("surrogatepass") and
// each of its bytes then decoded as U+FFFD.
bool value_text(PyObject* value, std::string& out) {
  Py_ssize_t size = 0;
  if (const char* data = PyUnicode_AsUTF8AndSize(value, &size)) {
    out.assign(data, static_cast<std::size_t>(size));
    return true;
  }
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return false;
  PyErr_Clear();
  PyObject* bytes = PyUnicode_AsEncodedString(value, "utf-8", "surrogatepass");
  if (bytes == nullptr) return false;
  char* data = nullptr;
  if (PyBytes_AsStringAndSize(bytes, &data, &size) < 0) {
    Py_DECREF(bytes);
    return false;
  }
  out = unicode::to_valid_utf8_lossy(std::string_view(data, static_cast<std::size_t>(size)));
  Py_DECREF(bytes);
  return true;
}

// Walks the items of `dict`, a new dict that only this thread holds.
bool collect_pairs(PyObject* dict, std::vector<EnvVar>& pairs) {
  // Reserved for every item, but skipped keys can leave the vector shorter.
  pairs.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(dict)));
  // The lock is held across PyDict_Next. The early returns inside the loop release it through the
  // destructor.
  CriticalSection section(dict);
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(dict, &position, &key, &value)) {
    // A non-text key or value stops the walk with TypeError; the key is checked before its value.
    if (!PyUnicode_Check(key)) return not_text(key);
    if (!PyUnicode_Check(value)) return not_text(value);
    std::string name;
    switch (key_text(key, name)) {
      case KeyText::Ok:
        break;
      case KeyText::Skip:
        // Inside the switch, continue moves the loop on to the next item without adding a pair.
        continue;
      case KeyText::Failed:
        return false;
    }
    std::string text;
    if (!value_text(value, text)) return false;
    pairs.emplace_back(std::move(name), std::move(text));
  }
  return true;
}

}  // namespace

std::expected<ReadOptions, BindingError> ReadOptions::create(const std::optional<std::vector<EnvVar>>& map,
                                                             Precedence precedence) {
  // Ignore reads no environment at all. parse_read_options has already checked the env argument,
  // but its pairs go unused.
  if (precedence == Precedence::Ignore) return ReadOptions{std::nullopt, precedence};
  // When no env argument was given, the process environment pairs are read instead.
  auto env = map ? read_proxy_env(*map) : read_proxy_env(process_env_pairs());
  if (!env) return std::unexpected(to_binding_error(env.error()));
  return ReadOptions{std::move(*env), precedence};
}

ProxyConfig ReadOptions::apply(const ReadOptions& options, ProxyConfig config) {
  // An empty env, as under Ignore, leaves the configuration untouched.
  if (!options.env) return config;
  return ProxyConfig::layer_env(std::move(config), *options.env, options.precedence);
}

std::expected<Precedence, BindingError> parse_precedence(std::optional<std::string_view> text) {
  // A missing precedence means before-system. Matching is exact and case-sensitive, so
  // "Before-System" is rejected.
  if (!text || *text == "before-system") return Precedence::BeforeSystem;
  if (*text == "after-system") return Precedence::AfterSystem;
  if (*text == "ignore") return Precedence::Ignore;
  return std::unexpected(
      BindingError{std::format("unknown precedence {}", debug::quoted(*text)), ERR_INVALID_ARG_VALUE});
}

std::optional<std::vector<EnvVar>> env_argument_pairs(PyObject* env) {
  // Calling dict(env) accepts any mapping or iterable of pairs and copies it, so the walk runs
  // over a new dict that only this thread holds.
  PyObject* dict = PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyDict_Type), env);
  if (dict == nullptr) return std::nullopt;
  std::optional<std::vector<EnvVar>> pairs(std::in_place);
  bool ok = false;
  // collect_pairs may throw, for instance bad_alloc; the dict is released before the exception
  // propagates.
  try {
    ok = collect_pairs(dict, *pairs);
  } catch (...) {
    Py_DECREF(dict);
    throw;
  }
  Py_DECREF(dict);
  if (!ok) return std::nullopt;
  return pairs;
}

std::optional<ReadOptions> parse_read_options(PyObject* env, const std::optional<std::string>& precedence) {
  std::optional<std::vector<EnvVar>> map;
  if (env != nullptr) {
    map = env_argument_pairs(env);
    if (!map) return std::nullopt;
  }
  // env is converted before precedence is parsed, so when both are bad, the env error is the one
  // raised.
  auto parsed = parse_precedence(precedence);
  if (!parsed) {
    // raise sets the exception; its null answer is dropped in favour of nullopt.
    raise(parsed.error());
    return std::nullopt;
  }
  auto options = ReadOptions::create(map, *parsed);
  if (!options) {
    raise(options.error());
    return std::nullopt;
  }
  return std::move(*options);
}

}  // namespace corvane::py
