// The failures that name a type: unsupported values and unsupported keys.
#pragma once

#include "core/py.h"

namespace glimor::ser {

// Raises ValueError with `prefix` followed by the text of `type`. Always
// leaves an exception set, the interpreter's own if building the text failed.
[[gnu::cold]] inline void raise_with_type(const char* prefix, PyTypeObject* type) noexcept {
  // str() of the type object, for example "<class 'set'>".
  Ref text(text_for_message(reinterpret_cast<PyObject*>(type)));
  if (!text) return;
  Ref message(PyUnicode_FromFormat("%s%U", prefix, text.get()));
  if (!message) return;
  PyErr_SetObject(PyExc_ValueError, message.get());
}

}  // namespace glimor::ser
