#include "fragment/fragment.h"

namespace glimor::fragment {

PyTypeObject* fragment_type = nullptr;

namespace {

PyObject* fragment_new(PyTypeObject*, PyObject*, PyObject*) {
  PyErr_SetString(PyExc_NotImplementedError, "Fragment not built yet");
  return nullptr;
}

PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(fragment_new)},
    {0, nullptr},
};

PyType_Spec spec = {"builtins.Fragment", sizeof(FragmentObject), 0, Py_TPFLAGS_DEFAULT, slots};

}  // namespace

bool ensure_fragment_type() noexcept {
  if (fragment_type) return true;
  fragment_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
  return fragment_type != nullptr;
}

}  // namespace glimor::fragment
