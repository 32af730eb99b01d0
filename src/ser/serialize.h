// The serializer's one operation: a Python value in, compact JSON text in an
// OutputBuffer out.
#pragma once

#include "core/py.h"
#include "ser/output_buffer.h"

namespace glimor::ser {

// Writes `value` (borrowed) as compact JSON into *out. `object_hook` is a
// borrowed function object or null. Returns false with *exception set to a
// new reference to the exception to raise (not yet raised); nothing is left
// in *out then.
bool serialize(PyObject* value, PyObject* object_hook, bool check_circular, OutputBuffer* out,
               PyObject** exception) noexcept;

// The whole text of `value` (borrowed) when it is always the same: null,
// true, false, or an empty list, tuple or dict of the exact types; else
// null. *n is its length. A document that is one of these needs neither
// the buffer nor the walk, whose set-up would cost more than the text.
inline const char* fixed_text(PyObject* value, std::size_t* n) noexcept {
  if (value == Py_None || value == Py_True) {
    *n = 4;
    return value == Py_None ? "null" : "true";
  }
  if (value == Py_False) {
    *n = 5;
    return "false";
  }
  PyTypeObject* const type = Py_TYPE(value);
  *n = 2;
  if ((type == &PyList_Type || type == &PyTuple_Type) && Py_SIZE(value) == 0) return "[]";
  if (type == &PyDict_Type && PyDict_GET_SIZE(value) == 0) return "{}";
  return nullptr;
}

}  // namespace glimor::ser
