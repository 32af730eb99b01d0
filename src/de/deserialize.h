// The Python-facing side of the deserializer.
#pragma once

#include "core/py.h"

#include <cstdint>

namespace glimor::de {

// Parses `input` (borrowed; a str, bytes or a subclass of either).
// `object_hook` is a borrowed function object or null; `depth_limit` 0 means
// no limit. Returns a new reference to the value, or null with *exception set
// to a new reference to the exception to raise (not yet raised).
PyObject* deserialize(PyObject* input, PyObject* object_hook, std::uint64_t depth_limit, PyObject** exception) noexcept;

}  // namespace glimor::de
