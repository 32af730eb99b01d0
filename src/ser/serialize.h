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

}  // namespace glimor::ser
