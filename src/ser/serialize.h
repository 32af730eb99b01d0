// The Python-facing side of the serializer.
#pragma once

#include "module/growable.h"
#include "module/py.h"

namespace glimor::ser {

// The serializer's output: reserving n bytes grows the capacity to
// max(2 * capacity, length + n, 8); a single byte appended to a full buffer
// grows it to max(2 * capacity, 8).
class OutputBuffer : public Growable<char, 8> {};

// Writes `value` (borrowed) as compact JSON into *out. `object_hook` is a
// borrowed function object or null. Returns false with *exception set to a
// new reference to the exception to raise (not yet raised); nothing is left
// in *out then.
bool serialize(PyObject* value, PyObject* object_hook, bool check_circular, OutputBuffer* out,
               PyObject** exception) noexcept;

}  // namespace glimor::ser
