// Module initialisation: the module object, made once per process, with
// the six functions and the Fragment type; a second interpreter is refused.
#include "core/once.h"
#include "core/py.h"
#include "fragment/fragment.h"
#include "module/entry_points.h"
#include "ser/dict_entries.h"

#include <atomic>
#include <cstdint>

namespace glimor {

namespace {

// Kept as a macro, not a constant, because adjacent string literals are joined at compile time;
// that is how one text ends up inside each of the three loading docstrings.
#define GLIMOR_LOADING_DOC                                                                                  \
  "``object_hook`` can be set to a function; whenever a JSON object has been fully deserialized it is "     \
  "called with the resulting ``dict`` as its only argument, and its return value (which may be that dict) " \
  "takes the dict's place in the result. This serves to deserialize custom types.\n\n"                      \
  "``depth_limit`` says how deep the structure may be; if it is given and exceeded, an error is raised at " \
  "once. glimor parses with a stack on the heap, so arbitrarily deep input cannot overflow the machine "    \
  "stack, but very deep input still allocates many Python objects and can take an unreasonable time, "      \
  "which makes it a denial-of-service vector when the input may be hostile."

#define GLIMOR_DUMPING_DOC                                                                                   \
  "Supported types:\n\n"                                                                                     \
  "- ``None`` becomes ``null``\n"                                                                            \
  "- ``bool`` becomes ``true`` or ``false``\n"                                                               \
  "- ``str`` becomes a string\n"                                                                             \
  "- ``int`` becomes a number; arbitrarily large values are written without loss of precision\n"             \
  "- ``float`` becomes a number; non-finite values (NaN, inf, -inf) make serialization fail with a "         \
  "``ValueError``\n"                                                                                         \
  "- ``list`` and ``tuple`` become arrays\n"                                                                 \
  "- ``dict`` becomes an object whose keys are converted to strings; the supported key types are ``str``, "  \
  "``bool``, ``int`` and ``None`` (which becomes \"null\" as a key)\n"                                       \
  "- ``glimor.Fragment`` dumps its contents directly\n\n"                                                    \
  "All other types may cause a ``ValueError``, and an object hook gets the chance to convert them. "         \
  "``object_hook`` can be set to a function that is called with every value of an unsupported type; if it "  \
  "returns a value of a supported type, serialization continues with that value, otherwise it fails with a " \
  "``ValueError``.\n\n"                                                                                      \
  "If ``check_circular`` is ``True`` (the default), a cycle in the object graph gives a ``ValueError``; if " \
  "it is disabled, cycles are not detected and a cycle makes the call grow its heap-based stack and its "    \
  "output until memory runs out, so disable it only for data known to be a tree."

// Starts with the "--" line and a blank line because CPython splits a builtin's docstring there:
// the signature before it becomes __text_signature__, the rest __doc__.
#define GLIMOR_LOADS_BODY                                                                                 \
  "--\n\nDeserialize a JSON-encoded value.\n\n"                                                           \
  "Accepts either ``bytes`` or ``str``; ``bytes`` is more efficient, because a ``str`` is UTF-8 encoded " \
  "first.\n\n" GLIMOR_LOADING_DOC

// The signature line stays outside the shared body because CPython only recognises it when it
// starts with the function's own name.
PyDoc_STRVAR(loads_doc, "loads(json, *, object_hook=None, depth_limit=None)\n" GLIMOR_LOADS_BODY);
PyDoc_STRVAR(loadb_doc, "loadb(json, *, object_hook=None, depth_limit=None)\n" GLIMOR_LOADS_BODY);
PyDoc_STRVAR(load_doc,
             "load(file, *, object_hook=None, depth_limit=None)\n--\n\n"
             "Deserialize a JSON-encoded value from a file-like object.\n\n"
             "The whole input is read into memory with one call of ``file.read()``, which may return ``str`` "
             "or ``bytes``.\n\n" GLIMOR_LOADING_DOC);
PyDoc_STRVAR(dumps_doc,
             "dumps(value, *, object_hook=None, check_circular=True)\n--\n\n"
             "Serialize a value into a JSON `str`.\n\n" GLIMOR_DUMPING_DOC);
PyDoc_STRVAR(dumpb_doc,
             "dumpb(value, *, object_hook=None, check_circular=True)\n--\n\n"
             "Serialize a value into a UTF-8 encoded JSON `bytes`.\n\n" GLIMOR_DUMPING_DOC);
PyDoc_STRVAR(dump_doc,
             "dump(value, file, *, object_hook=None, check_circular=True)\n--\n\n"
             "Serialize a value into file-like object.\n\n"
             "The whole output is built in memory and written with one call of ``file.write()``, as a ``str`` "
             "like ``json.dump`` writes.\n\n" GLIMOR_DUMPING_DOC);

// Builds one table entry from a bare name: loads gives the string "loads", the function py_loads
// and the docstring loads_doc, so all three must exist under that pattern. The flags make CPython
// pass an argument array, a count and a tuple of keyword names, a signature that differs from
// PyCFunction; the detour through void (*)() keeps compilers from warning about the mismatched
// cast.
#define GLIMOR_METHOD(name)                                                                                       \
  PyMethodDef {                                                                                                   \
    #name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_##name)), METH_FASTCALL | METH_KEYWORDS, \
        name##_doc                                                                                                \
  }

// In the order the module attaches them.
PyMethodDef methods[] = {
    GLIMOR_METHOD(loads), GLIMOR_METHOD(load),  GLIMOR_METHOD(loadb),
    GLIMOR_METHOD(dumps), GLIMOR_METHOD(dumpb), GLIMOR_METHOD(dump),
};

// The method table pointer stays null because module_body attaches the functions itself, which is
// also why the methods array needs no null terminator. Without slots this is single-phase
// initialisation: PyInit_glimor returns a finished module.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "glimor",  // m_name
    "",        // m_doc
    0,         // m_size
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// ID of the interpreter that first ran the init function; -1 means none has yet. It is never
// reset, even when building the module fails afterwards.
std::atomic<std::int64_t> first_interpreter{-1};
// Owns one reference once set, and stays null until a module has been completely filled.
PyObject* the_module = nullptr;
OnceGuard module_guard;

// Appends `name` to __all__ (creating it on first use), then sets the attribute.
bool add_public(PyObject* module, PyObject* name, PyObject* value) noexcept {
  // Created on the first call and kept for the life of the process; if creation fails it stays
  // null, so the next call tries again.
  static PyObject* all_name = nullptr;
  if (!all_name && !(all_name = PyUnicode_InternFromString("__all__"))) return false;
  Ref all(PyObject_GetAttr(module, all_name));
  if (!all) {
    // Only a missing attribute means the list has yet to be made; any other error is passed on to
    // the caller.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    all.reset(PyList_New(0));
    if (!all || PyObject_SetAttr(module, all_name, all.get()) < 0) return false;
  }
  // Both calls take their own references, so the caller still owns name and value.
  return PyList_Append(all.get(), name) == 0 && PyObject_SetAttr(module, name, value) == 0;
}

// Fills a slot once and leaves a filled one alone, so running module_body again after a failed
// attempt reuses the earlier strings.
bool intern_name(PyObject** slot, const char* text) noexcept {
  if (*slot) return true;
  PyObject* s = PyUnicode_FromString(text);
  if (!s) return false;
  // Interning may swap s for an equal string that already exists, so the slot is assigned only
  // afterwards.
  PyUnicode_InternInPlace(&s);
  *slot = s;
  return true;
}

// Fills a fresh module and returns false at the first failure with the module half built;
// create_module then discards it. The order of the add_public calls is the order of __all__: the
// six functions, then Fragment.
bool module_body(PyObject* module) noexcept {
  if (!intern_name(&names.read, "read") || !intern_name(&names.write, "write") ||
      !intern_name(&names.add_note, "add_note"))
    return false;
  Ref module_name(PyModule_GetNameObject(module));
  if (!module_name) return false;
  for (PyMethodDef& def : methods) {
    // The function object keeps a pointer to def instead of a copy, so the table must outlive it,
    // hence the loop by reference over a static array. The module becomes the function's self, and
    // its name becomes __module__.
    Ref function(PyCMethod_New(&def, module, module_name.get(), nullptr));
    if (!function) return false;
    Ref name(PyUnicode_FromString(def.ml_name));
    if (!name || !add_public(module, name.get(), function.get())) return false;
  }
  // ensure_fragment_type has to succeed before fragment_type is read below.
  if (!ser::confirm_dict_layout() || !fragment::ensure_fragment_type()) return false;
  Ref fragment_name(PyUnicode_FromString("Fragment"));
  return fragment_name && add_public(module, fragment_name.get(), reinterpret_cast<PyObject*>(fragment::fragment_type));
}

PyObject* create_module() noexcept {
  OnceGuard::Lock lock(module_guard);
  // Checked again under the lock, since another thread may have finished the module after the
  // caller's own check.
  if (the_module) return Py_NewRef(the_module);
  Ref module(PyModule_Create2(&module_def, 1013));
  if (!module || !module_body(module.get())) return nullptr;
  // Published only after module_body succeeds, so a failed import leaves null and the next one
  // starts with a new module. Two references result: one kept here, one released to the caller.
  the_module = Py_NewRef(module.get());
  return module.release();
}

}  // namespace

}  // namespace glimor

PyMODINIT_FUNC PyInit_glimor(void) {
  using namespace glimor;
  std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
  // -1 is the call's error result and must not go further, because the exchange below uses the
  // same value for "unclaimed".
  if (id == -1) return raise(take_exception());
  std::int64_t expected = -1;
  // The first caller swaps -1 for its own ID. When the exchange fails, expected receives the
  // stored ID: with 0 stored, a repeated import from interpreter 0 sees 0 == 0 and goes on, while
  // interpreter 1 sees 0 != 1 and gets the ImportError.
  if (!first_interpreter.compare_exchange_strong(expected, id) && expected != id) {
    PyErr_SetString(PyExc_ImportError, "glimor does not support subinterpreters");
    return nullptr;
  }
  if (the_module) return Py_NewRef(the_module);
  return create_module();
}
