// The failures that name a type: unsupported values and unsupported keys.
#pragma once

#include "module/py.h"

namespace glimor::ser {

// str() of the type object, for example "<class 'set'>". A metaclass whose
// __str__ raises must not turn the error about the value into an error about
// the message, so that exception is reported as unraisable and the text falls
// back to naming the metaclass.
[[gnu::cold]] inline PyObject* type_text(PyTypeObject* type) noexcept {
  PyObject* text = PyObject_Str(reinterpret_cast<PyObject*>(type));
  if (text) return text;
  PyErr_WriteUnraisable(reinterpret_cast<PyObject*>(type));
  Ref name(PyType_GetName(Py_TYPE(type)));
  if (name) return PyUnicode_FromFormat("<unprintable %U object>", name.get());
  PyErr_Clear();
  return PyUnicode_FromString("<unprintable object>");
}

// Raises ValueError with `prefix` followed by the text of `type`. Always
// leaves an exception set, the interpreter's own if building the text failed.
[[gnu::cold]] inline void raise_with_type(const char* prefix, PyTypeObject* type) noexcept {
  Ref text(type_text(type));
  if (!text) return;
  Ref message(PyUnicode_FromFormat("%s%U", prefix, text.get()));
  if (!message) return;
  PyErr_SetObject(PyExc_ValueError, message.get());
}

}  // namespace glimor::ser
