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

enum class Scalar { written, failed, other };

// The first tests of the dispatch: None, True, False, str, int (with their
// subclasses) and exact floats; `other` for everything else, whose order of
// tests continues in the walk. Writing these values runs no Python code, so
// nothing can drop the value meanwhile and a borrowed reference is enough.
[[gnu::always_inline]] inline Scalar write_scalar(OutputBuffer* out, PyObject* v) noexcept {
  bool ok;
  if (v == Py_None) {
    ok = detail::write_literal(out, "null", 4);
  } else if (v == Py_True) {
    ok = detail::write_literal(out, "true", 4);
  } else if (v == Py_False) {
    ok = detail::write_literal(out, "false", 5);
  } else {
    PyTypeObject* const type = Py_TYPE(v);
    const unsigned long flags = type->tp_flags;
    if (flags & Py_TPFLAGS_UNICODE_SUBCLASS) {
      ok = write_str(out, v);
    } else if (flags & Py_TPFLAGS_LONG_SUBCLASS) {
      ok = write_int(out, v);
    } else if (type == &PyFloat_Type) {
      ok = write_float(out, PyFloat_AS_DOUBLE(v));
    } else {
      return Scalar::other;
    }
  }
  return ok ? Scalar::written : Scalar::failed;
}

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
  return detail::write_literal(out, data, static_cast<std::size_t>(PyBytes_Size(contents)));
}

// Opens a container for the cycle check. False with ValueError raised when
// it is already open, that is, when it contains itself.
//
// The scan is skipped when it cannot succeed. An open container is
// referenced by its frame and, while it is dispatched, by `current`; one
// reached as an item of another container is also referenced by that
// container's slot, and no Python code runs between taking an item and this
// check. So an item with at most two references is not open. Loaded data
// holds each container once, which makes the check free on ordinary input.
// A hook's result has no such slot and is always scanned.
inline bool enter(SeenStack& seen, PyObject* container, bool from_hook) noexcept {
  if ((from_hook || Py_REFCNT(container) > 2) && seen.contains(container)) {
    PyErr_SetString(PyExc_ValueError, "cycle detected");
    return false;
  }
  return seen.push(container);
}

}  // namespace

// One loop over three states: `dispatch` writes the current value, or opens
// it and descends into its first item; `resume` continues the innermost open
// container, writing scalar items in place and dispatching the others.
// `current` is owned whenever it is not null. Failures leave an exception
// set and jump to `fail`, which moves it out before any reference is
// released, so that no finalizer runs while it is pending.
bool serialize(PyObject* value, PyObject* object_hook, bool check_circular, OutputBuffer* out,
               PyObject** exception) noexcept {
  FrameStack frames;
  SeenStack seen;
  PyObject* current = Py_NewRef(value);
  // The hook's result is never given back to the hook.
  bool from_hook = false;
  if (!frames.push(Frame::make_bottom())) goto fail;

dispatch:
  switch (write_scalar(out, current)) {
    case Scalar::written:
      Py_DECREF(current);
      current = nullptr;
      goto resume;
    case Scalar::failed:
      goto fail;
    case Scalar::other:
      break;
  }

compound: {
  PyObject* const v = current;
  PyTypeObject* const type = Py_TYPE(v);
  const unsigned long flags = type->tp_flags;
  if (flags & (Py_TPFLAGS_LIST_SUBCLASS | Py_TPFLAGS_TUPLE_SUBCLASS)) {
    const bool is_tuple = (flags & Py_TPFLAGS_TUPLE_SUBCLASS) != 0;
    if (check_circular && !enter(seen, v, from_hook)) goto fail;
    if (!out->push('[')) goto fail;
    const Py_ssize_t length = is_tuple ? PyTuple_GET_SIZE(v) : PyList_GET_SIZE(v);
    if (length > 0) {
      // The frame takes over the reference; item 0 is written by `resume`
      // like the rest, only without a comma before it.
      if (!frames.push(Frame::make_sequence(is_tuple, v, static_cast<std::size_t>(length)))) goto fail;
      current = nullptr;
      goto resume;
    }
    if (!out->push(']')) goto fail;
    if (check_circular) seen.pop();
    goto compound_done;
  }
  if (flags & Py_TPFLAGS_DICT_SUBCLASS) {
    if (check_circular && !enter(seen, v, from_hook)) goto fail;
    if (!out->push('{')) goto fail;
    if (PyDict_GET_SIZE(v) > 0) {
      // As for sequences, the first entry is written by `resume`.
      if (!frames.push(Frame::make_mapping(v, PyDict_GET_SIZE(v)))) goto fail;
      current = nullptr;
      goto resume;
    }
    if (!out->push('}')) goto fail;
    if (check_circular) seen.pop();
    goto compound_done;
  }
  // Float subclasses are tested after the containers: no class can derive
  // from float and from list, tuple or dict (their instance layouts
  // conflict), so every value is decided as by the order float, list, tuple,
  // dict, while containers skip the walk over their type's bases.
  if (PyType_IsSubtype(type, &PyFloat_Type)) {
    if (!write_float(out, PyFloat_AS_DOUBLE(v))) goto fail;
    goto compound_done;
  }
  if (is_fragment(type)) {
    if (!write_fragment(out, v)) goto fail;
    goto compound_done;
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

compound_done:
  Py_DECREF(current);
  current = nullptr;

resume: {
  Frame& top = frames.back();
  if (top.kind == FrameKind::Sequence) {
    SequenceFrame& f = top.sequence;
    PyObject* const c = f.container;
    const bool is_tuple = f.is_tuple;
    const std::size_t length_at_start = f.length_at_start;
    std::size_t next = f.next_index;
    for (;;) {
      // A list may have shrunk while the hook ran: never read past its end.
      std::size_t bound = length_at_start;
      if (!is_tuple) {
        const auto now = static_cast<std::size_t>(PyList_GET_SIZE(c));
        if (now < bound) bound = now;
      }
      if (next >= bound) break;
      PyObject* const item = is_tuple ? PyTuple_GET_ITEM(c, next) : PyList_GET_ITEM(c, next);
      if (next++ != 0 && !out->push(',')) goto fail;
      const Scalar written = write_scalar(out, item);
      if (written == Scalar::written) continue;
      if (written == Scalar::failed) goto fail;
      f.next_index = next;
      current = Py_NewRef(item);
      from_hook = false;
      goto compound;
    }
    if (!out->push(']')) goto fail;
    if (check_circular && !seen.empty()) seen.pop();
    frames.pop();
    Py_DECREF(c);
    goto resume;
  }
  if (top.kind == FrameKind::Mapping) {
    MappingFrame& f = top.mapping;
    PyObject* const d = f.dict;
    for (;;) {
      if (PyDict_GET_SIZE(d) != f.size_at_start) {
        PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
        goto fail;
      }
      if (f.remaining == -1) {
        PyErr_SetString(PyExc_RuntimeError, "dictionary keys changed during iteration");
        goto fail;
      }
      const bool first = f.position == 0;
      PyObject *key, *item;
      if (!PyDict_Next(d, &f.position, &key, &item)) break;
      --f.remaining;
      if (!first && !out->push(',')) goto fail;
      if (!write_dict_key(out, key)) goto fail;
      const Scalar written = write_scalar(out, item);
      if (written == Scalar::written) continue;
      if (written == Scalar::failed) goto fail;
      current = Py_NewRef(item);
      from_hook = false;
      goto compound;
    }
    if (!out->push('}')) goto fail;
    if (check_circular && !seen.empty()) seen.pop();
    frames.pop();
    Py_DECREF(d);
    goto resume;
  }
  // The bottom frame: the value is complete.
  frames.pop();
  return true;
}

fail:
  *exception = take_exception();
  Py_XDECREF(current);
  PyMem_Free(out->release());
  return false;
}

}  // namespace glimor::ser
