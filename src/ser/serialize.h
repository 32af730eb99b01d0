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

// The text of v when it is an empty list, tuple or dict (or subclass of
// one), which is complete as soon as it is opened: "[]" or "{}"; else null.
inline const char* empty_container_text(PyObject* v) noexcept {
  const unsigned long flags = Py_TYPE(v)->tp_flags;
  if (flags & Py_TPFLAGS_LIST_SUBCLASS) return PyList_GET_SIZE(v) == 0 ? "[]" : nullptr;
  if (flags & Py_TPFLAGS_TUPLE_SUBCLASS) return PyTuple_GET_SIZE(v) == 0 ? "[]" : nullptr;
  if (flags & Py_TPFLAGS_DICT_SUBCLASS) return PyDict_GET_SIZE(v) == 0 ? "{}" : nullptr;
  return nullptr;
}

// The whole text of `value` (borrowed) when it is always the same: null,
// true, false, or an empty list, tuple or dict; else null. *n is its
// length. A document that is one of these needs neither the buffer nor the
// walk, whose set-up would cost more than the text.
inline const char* fixed_text(PyObject* value, std::size_t* n) noexcept {
  if (value == Py_None || value == Py_True) {
    *n = 4;
    return value == Py_None ? "null" : "true";
  }
  if (value == Py_False) {
    *n = 5;
    return "false";
  }
  *n = 2;
  return empty_container_text(value);
}

}  // namespace glimor::ser
