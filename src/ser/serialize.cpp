// The serializer's walk: type dispatch, the explicit stack of open
// containers, cycle detection and the object hook.
#include "ser/serialize.h"

#include "fragment/fragment.h"
#include "ser/escape.h"
#include "ser/floats.h"
#include "ser/integers.h"
#include "ser/keys.h"
#include "ser/type_text.h"
#include "ser/walk.h"

namespace glimor::ser {

namespace {

inline bool is_fragment(PyTypeObject* type) noexcept {
  PyTypeObject* fragment = fragment::fragment_type;
  return fragment && (type == fragment || PyType_IsSubtype(type, fragment));
}

// Copies the Fragment's bytes as they are; they were validated, if at all,
// when the Fragment was made.
inline bool write_fragment(OutputBuffer* out, PyObject* v) noexcept {
  PyObject* contents = reinterpret_cast<fragment::FragmentObject*>(v)->contents;
  const char* data = PyBytes_AsString(contents);
  if (!data) return false;
  const auto length = static_cast<std::size_t>(PyBytes_Size(contents));
  return detail::write_literal(out, data, length);
}

// Opens a container for the cycle check. False with ValueError raised when
// it is already open, that is, when it contains itself.
inline bool enter(SeenStack& seen, PyObject* container) noexcept {
  if (seen.contains(container)) {
    PyErr_SetString(PyExc_ValueError, "cycle detected");
    return false;
  }
  return seen.push(container);
}

}  // namespace

// One loop over two states: `dispatch` writes the current value (or opens it
// and descends into its first item), `resume` continues the innermost open
// container. `current` is owned whenever it is not null. Failures leave an
// exception set and jump to `fail`, which moves it out before any reference
// is released, so that no finalizer runs while it is pending.
bool serialize(PyObject* value, PyObject* object_hook, bool check_circular, OutputBuffer* out,
               PyObject** exception) noexcept {
  FrameStack frames;
  SeenStack seen;
  PyObject* current = Py_NewRef(value);
  // The hook's result is never given back to the hook.
  bool from_hook = false;
  if (!frames.push(Frame::make_bottom())) goto fail;

dispatch: {
  PyObject* v = current;
  if (v == Py_None) {
    if (!detail::write_literal(out, "null", 4)) goto fail;
    goto scalar_done;
  }
  if (v == Py_True) {
    if (!detail::write_literal(out, "true", 4)) goto fail;
    goto scalar_done;
  }
  if (v == Py_False) {
    if (!detail::write_literal(out, "false", 5)) goto fail;
    goto scalar_done;
  }
  PyTypeObject* const type = Py_TYPE(v);
  const unsigned long flags = type->tp_flags;
  if (flags & Py_TPFLAGS_UNICODE_SUBCLASS) {
    if (!write_str(out, v)) goto fail;
    goto scalar_done;
  }
  if (flags & Py_TPFLAGS_LONG_SUBCLASS) {
    if (!write_int(out, v)) goto fail;
    goto scalar_done;
  }
  if (type == &PyFloat_Type || PyType_IsSubtype(type, &PyFloat_Type)) {
    if (!write_float(out, PyFloat_AS_DOUBLE(v))) goto fail;
    goto scalar_done;
  }
  if (flags & (Py_TPFLAGS_LIST_SUBCLASS | Py_TPFLAGS_TUPLE_SUBCLASS)) {
    const bool is_tuple = (flags & Py_TPFLAGS_TUPLE_SUBCLASS) != 0;
    if (check_circular && !enter(seen, v)) goto fail;
    if (!out->push('[')) goto fail;
    const Py_ssize_t length = is_tuple ? PyTuple_GET_SIZE(v) : PyList_GET_SIZE(v);
    if (length > 0) {
      if (!frames.push(Frame::make_sequence(is_tuple, v, static_cast<std::size_t>(length)))) goto fail;
      // The frame now owns the container.
      current = Py_NewRef(is_tuple ? PyTuple_GET_ITEM(v, 0) : PyList_GET_ITEM(v, 0));
      from_hook = false;
      goto dispatch;
    }
    if (!out->push(']')) goto fail;
    if (check_circular) seen.pop();
    goto scalar_done;
  }
  if (flags & Py_TPFLAGS_DICT_SUBCLASS) {
    if (check_circular && !enter(seen, v)) goto fail;
    if (!out->push('{')) goto fail;
    Py_ssize_t position = 0;
    PyObject *key, *item;
    if (PyDict_Next(v, &position, &key, &item)) {
      if (!frames.push(Frame::make_mapping(v, position, PyDict_GET_SIZE(v)))) goto fail;
      current = Py_NewRef(item);
      from_hook = false;
      Py_INCREF(key);
      const bool ok = write_dict_key(out, key);
      Py_DECREF(key);
      if (!ok) goto fail;
      goto dispatch;
    }
    if (!out->push('}')) goto fail;
    if (check_circular) seen.pop();
    goto scalar_done;
  }
  if (is_fragment(type)) {
    if (!write_fragment(out, v)) goto fail;
    goto scalar_done;
  }
  if (from_hook || !object_hook) {
    raise_with_type("cannot serialize type as JSON: ", type);
    goto fail;
  }
  PyObject* args[2] = {nullptr, v};
  PyObject* result = PyObject_Vectorcall(object_hook, args + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
  if (!result) goto fail;
  current = result;
  from_hook = true;
  Py_DECREF(v);
  goto dispatch;
}

scalar_done:
  Py_DECREF(current);
  current = nullptr;

resume: {
  Frame& top = frames.back();
  switch (top.kind) {
    case FrameKind::Sequence: {
      SequenceFrame& f = top.sequence;
      PyObject* const c = f.container;
      std::size_t bound = f.length_at_start;
      if (!f.is_tuple) {
        const auto now = static_cast<std::size_t>(PyList_GET_SIZE(c));
        if (now < bound) bound = now;
      }
      if (f.next_index < bound) {
        current = Py_NewRef(f.is_tuple ? PyTuple_GET_ITEM(c, f.next_index) : PyList_GET_ITEM(c, f.next_index));
        from_hook = false;
        ++f.next_index;
        if (!out->push(',')) goto fail;
        goto dispatch;
      }
      if (!out->push(']')) goto fail;
      if (check_circular && !seen.empty()) seen.pop();
      frames.pop();
      Py_DECREF(c);
      goto resume;
    }
    case FrameKind::Mapping: {
      MappingFrame& f = top.mapping;
      PyObject* const d = f.dict;
      if (PyDict_GET_SIZE(d) != f.size_at_start) {
        PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
        goto fail;
      }
      if (f.remaining == -1) {
        PyErr_SetString(PyExc_RuntimeError, "dictionary keys changed during iteration");
        goto fail;
      }
      PyObject *key, *item;
      if (PyDict_Next(d, &f.position, &key, &item)) {
        --f.remaining;
        current = Py_NewRef(item);
        from_hook = false;
        Py_INCREF(key);
        const bool ok = out->push(',') && write_dict_key(out, key);
        Py_DECREF(key);
        if (!ok) goto fail;
        goto dispatch;
      }
      if (!out->push('}')) goto fail;
      if (check_circular && !seen.empty()) seen.pop();
      frames.pop();
      Py_DECREF(d);
      goto resume;
    }
    case FrameKind::Bottom:
      frames.pop();
      return true;
  }
}

fail:
  *exception = take_exception();
  Py_XDECREF(current);
  PyMem_Free(out->release());
  return false;
}

}  // namespace glimor::ser
