// Binding the arguments of a call to the parameters of a signature, and converting them,
// with the TypeError texts that every entry of the module shares.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::py {

struct Parameter {
  std::string_view name;
  bool positional = false;       // may be given by position (these come first)
  bool positional_only = false;  // may not be given by keyword
  bool required = false;
};

struct Signature {
  // The name shown in messages: "read()", "Snapshot.route()", "PacPolicy.__new__()".
  std::string_view callable;
  std::span<const Parameter> parameters;
  // Accepts any number of further positional arguments and ignores them.
  bool varargs = false;
};

// Binds a fast call (positional arguments, then the values of `kwnames`). `bound` has one
// slot per parameter and receives borrowed references; a parameter that was left out, or
// an optional one given as None, gets null. Answers false with TypeError set on failure.
bool bind(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
          std::span<PyObject*> bound);

// Strong references to the names and values a keyword dict held when it was bound. Once the
// dict is unlocked it may change (another thread on the free-threaded build, or a value's own
// __index__ or __float__ clearing it), so what was bound from it stays alive through these
// for as long as they are held.
class KeptKeywords {
 public:
  KeptKeywords() = default;
  KeptKeywords(const KeptKeywords&) = delete;
  KeptKeywords& operator=(const KeptKeywords&) = delete;
  ~KeptKeywords();

 private:
  friend bool bind(const Signature&, PyObject*, PyObject*, std::span<PyObject*>, KeptKeywords&);
  std::vector<PyObject*> references_;
};

// The same for a tuple of positional arguments and a dict of keywords (either may be null).
// The values bound from the dict are borrowed from `kept`, which must outlive their use.
bool bind(const Signature& signature, PyObject* args, PyObject* kwargs, std::span<PyObject*> bound,
          KeptKeywords& kept);

// Conversions of one bound value. On failure the conversion's exception is set, carrying the
// note "while processing '<parameter>'", and the answer is empty. A wrong type gives
// TypeError "'<type>' object is not an instance of '<expected>'", or for None
// "'None' is not an instance of '<expected>'".
std::optional<std::string> to_text(PyObject* value, std::string_view parameter);
// True or False; a NumPy boolean is taken by its truth value.
std::optional<bool> to_bool(PyObject* value, std::string_view parameter);
// Whatever the interpreter turns into a float.
std::optional<double> to_double(PyObject* value, std::string_view parameter);
// An int or an object with an integer index, within the signed 32-bit range.
std::optional<std::int32_t> to_int32(PyObject* value, std::string_view parameter);
// An instance of `type` (or of a subtype); answers the value itself, borrowed.
PyObject* to_instance(PyObject* value, PyTypeObject* type, std::string_view parameter);

}  // namespace corvane::py
