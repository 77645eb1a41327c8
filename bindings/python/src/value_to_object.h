// Python objects from a tree of plain values.
#pragma once

#include <Python.h>

#include "plain_value.h"

namespace corvane::py {

// None, bool, int, str, list, or dict in the map's key order; a new reference, or null
// with the interpreter's failure set (nothing partial is left behind).
PyObject* value_to_object(const PlainValue& value);

}  // namespace corvane::py
