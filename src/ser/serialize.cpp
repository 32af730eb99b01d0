#include "ser/serialize.h"

namespace glimor::ser {

bool serialize(PyObject*, PyObject*, bool, OutputBuffer*, PyObject** exception) noexcept {
  *exception = new_exception(PyExc_NotImplementedError, "serializer not built yet");
  return false;
}

}  // namespace glimor::ser
