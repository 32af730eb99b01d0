// The Fragment type: already-encoded JSON that the serializer copies as is.
#pragma once

#include "core/py.h"

namespace glimor::fragment {

struct FragmentObject {
  PyObject_HEAD PyObject* contents;  // the bytes given to the constructor; owned, never null
};

// The type object, once created (borrowed; lives until the process ends).
extern PyTypeObject* fragment_type;

// Creates the type object if it does not exist yet. Returns false with
// RuntimeError "An error occurred while initializing class Fragment" raised.
bool ensure_fragment_type() noexcept;

}  // namespace glimor::fragment
