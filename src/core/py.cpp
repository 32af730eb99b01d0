#include "core/py.h"

namespace glimor {

Names names = {nullptr, nullptr, nullptr};

PyObject* take_exception() noexcept {
  PyObject* exc = PyErr_GetRaisedException();
  if (exc) return exc;
  // GCOVR_EXCL_START: every caller comes here from a failure that set its exception
  PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
  return PyErr_GetRaisedException();
  // GCOVR_EXCL_STOP
}

PyObject* text_for_message(PyObject* object) noexcept {
  // __str__ and the unraisable hook run Python code, which may drop the
  // caller's reference (a type whose last instance changes its class).
  Ref held = Ref::borrow(object);
  PyObject* text = PyObject_Str(object);
  if (text) return text;
  PyErr_WriteUnraisable(object);
  Ref name(PyType_GetName(Py_TYPE(object)));
  if (name) return PyUnicode_FromFormat("<unprintable %U object>", name.get());
  PyErr_Clear();
  return PyUnicode_FromString("<unprintable object>");
}

PyObject* new_exception(PyObject* type, const char* message) noexcept {
  Ref text(PyUnicode_FromString(message));
  if (!text) return nullptr;
  return PyObject_CallOneArg(type, text.get());
}

}  // namespace glimor
