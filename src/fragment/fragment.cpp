#include "fragment/fragment.h"

#include "core/arguments.h"
#include "core/once.h"
#include "fragment/validate.h"

#include <cstdint>

namespace glimor::fragment {

PyTypeObject* fragment_type = nullptr;

namespace {

constexpr const char* kPositional[] = {"bytes"};
constexpr const char* kKeywordOnly[] = {"validate", "depth_limit"};
constexpr SignatureSpec kNewSpec{"Fragment", "__new__", kPositional, 1, kKeywordOnly, 2};

PyObject* fragment_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  PyObject* slots[3] = {};
  if (!bind_arguments(kNewSpec, args, kwargs, slots)) return nullptr;
  if (!convert_bytes(slots[0])) {
    wrap_argument_error("bytes");
    return nullptr;
  }
  // Our own reference: the conversions below may run Python code.
  Ref contents = Ref::borrow(slots[0]);
  bool validate;
  std::uint64_t depth_limit;
  if (!optional_bool(slots[1], "validate", &validate)) return nullptr;
  // Converted even without validation, so that a bad limit is never
  // silently accepted.
  if (!optional_depth_limit(slots[2], &depth_limit)) return nullptr;
  if (validate) {
    PyObject* exception = validate_json(reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(contents.get())),
                                        static_cast<std::uint64_t>(PyBytes_GET_SIZE(contents.get())), depth_limit);
    if (exception) return raise(exception);
  }
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* self = (alloc ? alloc : PyType_GenericAlloc)(type, 0);
  if (!self) return raise(take_exception());
  reinterpret_cast<FragmentObject*>(self)->contents = contents.release();
  return self;
}

void fragment_dealloc(PyObject* self) noexcept {
  // Instances of a heap type own a reference to it, dropped last.
  PyTypeObject* type = Py_TYPE(self);
  Py_XDECREF(reinterpret_cast<FragmentObject*>(self)->contents);
  reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free))(self);
  Py_DECREF(type);
}

PyDoc_STRVAR(fragment_doc,
             "Fragment(bytes, *, validate=True, depth_limit=None)\n--\n\n"
             "JSON text that is already encoded and is emitted as it is.\n\n"
             "A Fragment is created from a ``bytes`` value that must contain an already-encoded JSON value. "
             "Whenever a fragment is met during serialization, its contents are emitted directly: this places "
             "one JSON-encoded value inside a structure to be serialized without the cost of deserializing and "
             "re-serializing it.\n\n"
             "By default the ``bytes`` value is validated, and an error is raised if it does not contain valid "
             "JSON; ``validate=False`` skips the validation.\n\n"
             "``depth_limit`` says how deep the structure may be when validation is enabled; if it is given and "
             "exceeded during validation, an error is raised immediately.");

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(fragment_doc)},
    {Py_tp_new, reinterpret_cast<void*>(fragment_new)},
    {Py_tp_base, &PyBaseObject_Type},
    {Py_tp_dealloc, reinterpret_cast<void*>(fragment_dealloc)},
    {0, nullptr},
};

// No BASETYPE (the serializer trusts the layout of every Fragment), no GC
// (an instance refers to nothing but a bytes object), not immutable.
PyType_Spec type_spec = {"builtins.Fragment", sizeof(FragmentObject), 0, Py_TPFLAGS_DEFAULT, slots};

// Separate from the module's guard, which is held while this one is taken.
OnceGuard type_guard;

}  // namespace

bool ensure_fragment_type() noexcept {
  if (fragment_type) return true;
  OnceGuard::Lock lock(type_guard);
  if (fragment_type) return true;
  PyObject* type = PyType_FromSpec(&type_spec);
  if (!type) {
    PyObject* cause = take_exception();
    PyObject* error = new_exception(PyExc_RuntimeError, "An error occurred while initializing class Fragment");
    if (!error) {
      Py_DECREF(cause);
      return false;
    }
    PyException_SetContext(error, Py_NewRef(cause));
    PyException_SetCause(error, cause);
    raise(error);
    return false;
  }
  fragment_type = reinterpret_cast<PyTypeObject*>(type);
  return true;
}

}  // namespace glimor::fragment
