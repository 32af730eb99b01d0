/*
 * Holds the name slots, null until module_body fills them, and two helpers that return owned
 * exception objects; taking the pending one also clears the error indicator.
 */
#include "module/py.h"

namespace glimor {

Names names = {nullptr, nullptr, nullptr};

PyObject* take_exception() noexcept {
  PyObject* exc = PyErr_GetRaisedException();
  if (exc) return exc;
  PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
  return PyErr_GetRaisedException();
}

PyObject* new_exception(PyObject* type, const char* message) noexcept {
  Ref text(PyUnicode_FromString(message));
  if (!text) return nullptr;
  return PyObject_CallOneArg(type, text.get());
}

}  // namespace glimor
