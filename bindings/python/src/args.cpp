/*
 * Binds the arguments of a Python call to the parameters of a Signature, and converts single bound
 * values to C++ types, raising TypeError texts shaped like the interpreter's. Both bind overloads
 * first gather their keywords into borrowed name/value pairs and pass them to bind_keywords.
 * bind_keywords fills the positional slots, then the keyword slots, then checks the required
 * parameters, and finally turns None for an optional parameter into null. The dict overload takes
 * new references into a KeptKeywords, so the borrowed pairs stay alive after the dict is unlocked.
 * Each to_* conversion leaves its exception set with a note naming the parameter, added by
 * add_note.
 */
#include "args.h"

#include <algorithm>
#include <format>
#include <vector>

#include "exception.h"

namespace corvane::py {

namespace {

// One keyword argument as a borrowed name and value, so a fast call and a dict call reach
// bind_keywords in the same shape.
struct Keyword {
  PyObject* name;   // borrowed (from the call, or from the references a dict call keeps)
  PyObject* value;  // borrowed, likewise
};

// 'a'; 'a' and 'b'; 'a', 'b', and 'c'.
std::string quoted_names(std::span<const std::string_view> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      // The comma appears only for three or more names: two names give "'a' and 'b'", while with
      // three names the step at i = 2 adds "," and then " and " before 'c'.
      if (names.size() > 2) out += ',';
      out += i + 1 == names.size() ? " and " : " ";
    }
    out += '\'';
    out += names[i];
    out += '\'';
  }
  return out;
}

// Sets TypeError and answers false, so that a caller can fail with one return statement.
bool fail(const std::string& message) {
  raise_type_error(message);
  return false;
}

// For example, two absent names of kind "positional" give "<callable> missing 2 required
// positional arguments: 'a' and 'b'".
bool missing(const Signature& signature, std::span<const std::string_view> names, std::string_view kind) {
  return fail(std::format("{} missing {} required {} {}: {}", signature.callable, names.size(), kind,
                          names.size() == 1 ? "argument" : "arguments", quoted_names(names)));
}

// `bound` is indexed by parameter position and must have at least as many slots as there are
// parameters. Writing args[i] straight into bound[i] relies on the positional parameters coming
// first in the signature.
bool bind_keywords(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                   std::span<const Keyword> keywords, std::span<PyObject*> bound) {
  const auto& parameters = signature.parameters;
  // Null marks an unfilled slot; the duplicate check and both missing-argument checks below depend
  // on every slot starting out null.
  std::ranges::fill(bound, nullptr);

  const auto positional = static_cast<std::size_t>(std::ranges::count_if(parameters, &Parameter::positional));
  const auto required_positional = static_cast<std::size_t>(
      std::ranges::count_if(parameters, [](const Parameter& p) { return p.positional && p.required; }));
  const auto given = static_cast<std::size_t>(nargs);
  // Example: with 2 positional parameters, 1 of them required, and 3 arguments given, the text is
  // "takes from 1 to 2 positional arguments but 3 were given". With varargs no error is raised,
  // and the extra arguments are simply not copied.
  if (given > positional && !signature.varargs) {
    const char* verb = given == 1 ? "was" : "were";
    if (required_positional == positional) {
      return fail(std::format("{} takes {} positional arguments but {} {} given", signature.callable, positional,
                              given, verb));
    }
    return fail(std::format("{} takes from {} to {} positional arguments but {} {} given", signature.callable,
                            required_positional, positional, given, verb));
  }
  // Copies at most `positional` arguments, so arguments past that count, which are allowed only
  // with varargs, are dropped here.
  for (std::size_t i = 0; i < std::min(given, positional); ++i) bound[i] = args[i];

  std::vector<std::string_view> positional_only;
  for (const Keyword& keyword : keywords) {
    // Parameters are found by a linear search that compares the Python str name with each
    // parameter's UTF-8 name; only an exact match of 1 counts.
    auto found = std::ranges::find_if(parameters, [&](const Parameter& p) {
      return PyUnicode_EqualToUTF8AndSize(keyword.name, p.name.data(), static_cast<Py_ssize_t>(p.name.size())) == 1;
    });
    if (found == parameters.end()) {
      const std::string callable(signature.callable);
      // PyErr_Format with %U prints the keyword's str object directly. The callable is copied into
      // a std::string because %s needs a null-terminated text.
      PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%U'", callable.c_str(), keyword.name);
      return false;
    }
    // Positional-only names are collected so that all of them can be reported in one message. An
    // unexpected or duplicate keyword met later in the loop still fails first.
    if (found->positional_only) {
      positional_only.push_back(found->name);
      continue;
    }
    auto index = static_cast<std::size_t>(found - parameters.begin());
    // A slot that is already filled here was given by position, so the same parameter arrived
    // twice.
    if (bound[index] != nullptr) {
      return fail(std::format("{} got multiple values for argument '{}'", signature.callable, found->name));
    }
    bound[index] = keyword.value;
  }
  if (!positional_only.empty()) {
    return fail(std::format("{} got some positional-only arguments passed as keyword arguments: {}",
                            signature.callable, quoted_names(positional_only)));
  }

  // Missing positional parameters are reported first. Only when none are missing is the same
  // vector, still empty, reused for the keyword-only parameters.
  std::vector<std::string_view> absent;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    if (parameters[i].positional && parameters[i].required && bound[i] == nullptr) absent.push_back(parameters[i].name);
  }
  if (!absent.empty()) return missing(signature, absent, "positional");
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    if (!parameters[i].positional && parameters[i].required && bound[i] == nullptr) {
      absent.push_back(parameters[i].name);
    }
  }
  if (!absent.empty()) return missing(signature, absent, "keyword");

  // An optional parameter given as None counts as left out.
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    // This runs only after the required checks, so None given for a required parameter stays bound
    // and is rejected later by its conversion as "'None' is not an instance of ...".
    if (!parameters[i].required && bound[i] == Py_None) bound[i] = nullptr;
  }
  return true;
}

// Adds "while processing '<parameter>'" to the exception being raised.
void add_note(std::string_view parameter) {
  // Takes the raised exception out of the thread's error state. When nothing is raised there is no
  // exception to annotate.
  PyObject* exception = PyErr_GetRaisedException();
  if (exception == nullptr) return;
  const std::string name(parameter);
  PyObject* note = PyUnicode_FromFormat("while processing '%s'", name.c_str());
  // Calls the exception's own add_note method; if the note text could not be made, the call is
  // skipped and the failure is handled as below.
  PyObject* result = note == nullptr ? nullptr : PyObject_CallMethod(exception, "add_note", "O", note);
  Py_XDECREF(note);
  if (result == nullptr) {
    // Adding the note failed (memory exhaustion): that failure is what gets raised.
    Py_DECREF(exception);
    return;
  }
  Py_DECREF(result);
  // Puts the annotated exception back as the raised one, handing it the reference that was taken
  // out.
  PyErr_SetRaisedException(exception);
}

void not_an_instance(PyObject* value, std::string_view expected, std::string_view parameter) {
  const std::string expected_name(expected);
  if (value == Py_None) {
    PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", expected_name.c_str());
  } else if (PyObject* type_name = PyType_GetName(Py_TYPE(value))) {
    PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of '%s'", type_name, expected_name.c_str());
    Py_DECREF(type_name);
  }
  add_note(parameter);
}

// NumPy's boolean scalar, recognised by its type name so that NumPy need not be loaded:
// "numpy.bool" since NumPy 2, "numpy.bool_" before.
bool is_numpy_bool(PyObject* value) {
  PyObject* name = PyType_GetFullyQualifiedName(Py_TYPE(value));
  if (name == nullptr) {
    // A failure to read the type name is cleared, so the value simply counts as not being a NumPy
    // boolean and the caller reports a wrong type.
    PyErr_Clear();
    return false;
  }
  const bool match =
      PyUnicode_EqualToUTF8(name, "numpy.bool") == 1 || PyUnicode_EqualToUTF8(name, "numpy.bool_") == 1;
  Py_DECREF(name);
  return match;
}

}  // namespace

// In a fast call the keyword values follow the nargs positional values in `args`, in kwnames
// order. For example, f(1, x=2) gives nargs = 1, kwnames = ('x',) and args[1] = 2.
bool bind(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
          std::span<PyObject*> bound) {
  std::vector<Keyword> keywords;
  if (kwnames != nullptr) {
    const Py_ssize_t count = PyTuple_GET_SIZE(kwnames);
    keywords.reserve(static_cast<std::size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) keywords.push_back({PyTuple_GET_ITEM(kwnames, i), args[nargs + i]});
  }
  return bind_keywords(signature, args, nargs, keywords, bound);
}

// Drops each name and value reference that the dict overload of bind took.
KeptKeywords::~KeptKeywords() {
  for (PyObject* reference : references_) Py_DECREF(reference);
}

bool bind(const Signature& signature, PyObject* args, PyObject* kwargs, std::span<PyObject*> bound,
          KeptKeywords& kept) {
  // The tuple items are borrowed, which holds only while the tuple is alive for the call.
  std::vector<PyObject*> positional;
  if (args != nullptr) {
    const Py_ssize_t count = PyTuple_GET_SIZE(args);
    positional.reserve(static_cast<std::size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) positional.push_back(PyTuple_GET_ITEM(args, i));
  }
  std::vector<Keyword> keywords;
  if (kwargs != nullptr) {
    // Sized first: nothing inside the critical section may throw. Each name and value is
    // taken with a new reference while the dict is locked.
    const auto room = static_cast<std::size_t>(PyDict_Size(kwargs));
    keywords.resize(room);
    // Room for two references per entry, a name and a value, so the push_back calls inside the
    // locked section never reallocate.
    kept.references_.reserve(kept.references_.size() + 2 * room);
    std::size_t count = 0;
    Py_BEGIN_CRITICAL_SECTION(kwargs);
    Py_ssize_t position = 0;
    PyObject* name = nullptr;
    PyObject* value = nullptr;
    // The count bound keeps the writes within the vector sized before the lock, even if the dict
    // holds more entries by then.
    while (count < keywords.size() && PyDict_Next(kwargs, &position, &name, &value)) {
      kept.references_.push_back(Py_NewRef(name));
      kept.references_.push_back(Py_NewRef(value));
      keywords[count++] = {name, value};
    }
    Py_END_CRITICAL_SECTION();
    // Drops any slots that were never filled, so only the pairs actually read are bound.
    keywords.resize(count);
  }
  return bind_keywords(signature, positional.data(), static_cast<Py_ssize_t>(positional.size()), keywords, bound);
}

std::optional<std::string> to_text(PyObject* value, std::string_view parameter) {
  if (!PyUnicode_Check(value)) {
    not_an_instance(value, "str", parameter);
    return std::nullopt;
  }
  Py_ssize_t size = 0;
  // The returned UTF-8 buffer belongs to the str object, so it is copied into a std::string before
  // returning.
  const char* data = PyUnicode_AsUTF8AndSize(value, &size);
  if (data == nullptr) {  // a lone surrogate cannot be written as UTF-8
    add_note(parameter);
    return std::nullopt;
  }
  return std::string(data, static_cast<std::size_t>(size));
}

std::optional<bool> to_bool(PyObject* value, std::string_view parameter) {
  // Only True and False pass here; an int such as 1 is not accepted as a bool.
  if (PyBool_Check(value)) return value == Py_True;
  if (is_numpy_bool(value)) {
    // The NumPy scalar's truth value is taken through the normal truth test; a negative answer
    // means that test raised.
    const int truth = PyObject_IsTrue(value);
    if (truth < 0) {
      add_note(parameter);
      return std::nullopt;
    }
    return truth == 1;
  }
  not_an_instance(value, "bool", parameter);
  return std::nullopt;
}

std::optional<double> to_double(PyObject* value, std::string_view parameter) {
  // -1.0 is also a valid result, so only a set exception tells a failure apart. Objects with
  // __float__ or __index__ are converted as well, so 3 gives 3.0.
  const double d = PyFloat_AsDouble(value);
  if (d == -1.0 && PyErr_Occurred() != nullptr) {
    add_note(parameter);
    return std::nullopt;
  }
  return d;
}

std::optional<std::int32_t> to_int32(PyObject* value, std::string_view parameter) {
  // Accepts an int or an object with __index__ and rejects a float such as 2.0, which has no
  // integer index.
  PyObject* index = PyNumber_Index(value);
  if (index == nullptr) {
    add_note(parameter);
    return std::nullopt;
  }
  // Values outside the C int range raise OverflowError, so 2**31 fails here and gets the note.
  const int i = PyLong_AsInt(index);
  Py_DECREF(index);
  if (i == -1 && PyErr_Occurred() != nullptr) {
    add_note(parameter);
    return std::nullopt;
  }
  return static_cast<std::int32_t>(i);
}

PyObject* to_instance(PyObject* value, PyTypeObject* type, std::string_view parameter) {
  // A match answers the value itself, borrowed; the type name is looked up only to build the error
  // text.
  if (PyObject_TypeCheck(value, type)) return value;
  PyObject* name = PyType_GetName(type);
  if (name == nullptr) {
    add_note(parameter);
    return nullptr;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(name, &size);
  if (data == nullptr) {
    Py_DECREF(name);
    add_note(parameter);
    return nullptr;
  }
  const std::string expected(data, static_cast<std::size_t>(size));
  Py_DECREF(name);
  not_an_instance(value, expected, parameter);
  return nullptr;
}

}  // namespace corvane::py
