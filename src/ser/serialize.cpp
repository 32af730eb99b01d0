// The serializer's walk: type dispatch, the explicit stack of open
// containers, cycle detection and the object hook.
#include "ser/serialize.h"

#include "fragment/fragment.h"
#include "ser/dict_entries.h"
#include "ser/escape.h"
#include "ser/floats.h"
#include "ser/frames.h"
#include "ser/integers.h"
#include "ser/keys.h"
#include "ser/type_text.h"
#include "simd/ascii.h"

#include <cstdint>

namespace glimor::ser {

namespace {

enum class Scalar { written, failed, other };

// The first tests of the dispatch: str, int (with their subclasses; True
// and False are caught inside, bool being an int subclass), exact floats
// and None; `other` for everything else, whose order of tests continues in
// the walk. The common types come first, so that a str or an int costs one
// look at its type. Writing these values runs no Python code, so nothing
// can drop the value meanwhile and a borrowed reference is enough.
[[gnu::always_inline]] inline Scalar write_scalar(OutputBuffer* out, Cursor& c, PyObject* v) noexcept {
  bool ok;
  PyTypeObject* const type = Py_TYPE(v);
  const unsigned long flags = type->tp_flags;
  if (flags & Py_TPFLAGS_UNICODE_SUBCLASS) {
    ok = write_str(out, c, v);
  } else if (flags & Py_TPFLAGS_LONG_SUBCLASS) {
    if (v == Py_True) {
      ok = put_bytes(out, c, "true", 4);
    } else if (v == Py_False) {
      ok = put_bytes(out, c, "false", 5);
    } else {
      ok = write_int(out, c, v);
    }
  } else if (type == &PyFloat_Type) {
    ok = write_float(out, c, PyFloat_AS_DOUBLE(v));
  } else if (v == Py_None) {
    ok = put_bytes(out, c, "null", 4);
  } else {
    return Scalar::other;
  }
  return ok ? Scalar::written : Scalar::failed;
}

inline bool is_fragment(PyTypeObject* type) noexcept {
  PyTypeObject* fragment = fragment::fragment_type;
  return fragment && (type == fragment || PyType_IsSubtype(type, fragment));
}

// The Fragment's bytes, to be copied as they are: they were validated, if
// at all, when the Fragment was made, and may even not be UTF-8, which the
// str result must then report as the interpreter's decoder does. The type
// can be given another __new__ from Python, which makes instances that never
// got any contents: those are refused, never followed. False with the
// exception set.
[[gnu::noinline]] bool fragment_text(OutputBuffer* out, PyObject* v, const char** data, std::size_t* length) noexcept {
  PyObject* contents = reinterpret_cast<fragment::FragmentObject*>(v)->contents;
  if (!contents) {
    PyErr_SetString(PyExc_TypeError, "Fragment object has no contents");
    return false;
  }
  *data = PyBytes_AS_STRING(contents);
  *length = static_cast<std::size_t>(PyBytes_GET_SIZE(contents));
  if (!simd::is_ascii(*data, *length)) out->note_raw_non_ascii();
  return true;
}

[[gnu::cold]] void raise_cycle() noexcept { PyErr_SetString(PyExc_ValueError, "cycle detected"); }

// Whether a container is already open, that is, whether it contains itself;
// ValueError is raised then.
//
// The scan is skipped when it cannot succeed. An open container is
// referenced by its frame and, while it is dispatched, by `current`; one
// reached as an item of another container is also referenced by that
// container's slot, and no Python code runs between taking an item and this
// check. So an item with at most two references is not open, nor is a
// hook's result, which has no slot, with one. Loaded data holds each
// container once, which makes the check free on ordinary input, and a hook
// that builds fresh containers never pays for it either.
inline bool is_open(const SeenStack& seen, PyObject* container, bool from_hook) noexcept {
  if (Py_REFCNT(container) > (from_hook ? 1 : 2) && seen.contains(container)) {
    raise_cycle();
    return true;
  }
  return false;
}

// Writes an item of an open container that can be written where it stands:
// a scalar, or an empty list, tuple or dict, which after its "already open"
// check is complete as soon as it is opened, so it never needs a frame or a
// place among the open containers. `other` for everything else, which the
// walk opens or hands to the hook.
[[gnu::always_inline]] inline Scalar write_item(OutputBuffer* out, Cursor& c, PyObject* v, const SeenStack& seen,
                                                bool check_circular) noexcept {
  const Scalar scalar = write_scalar(out, c, v);
  if (scalar != Scalar::other) return scalar;
  const char* const text = empty_container_text(v);
  if (!text) return Scalar::other;
  // v is borrowed here, one reference short of what is_open counts on: an
  // open container reached as an item has its frame and the item's slot.
  if (check_circular && Py_REFCNT(v) > 1 && seen.contains(v)) {
    raise_cycle();
    return Scalar::failed;
  }
  return put_bytes(out, c, text, 2) ? Scalar::written : Scalar::failed;
}

// Puts the keys of an OrderedDict (or of a subclass), in the order it keeps
// them itself, on top of `held` as a new list. The type's own iterator is
// called, so that, as for every dict, no method a subclass overrides is
// consulted. False with the exception set.
[[gnu::cold, gnu::noinline]] bool hold_ordered_keys(HeldStack& held, PyObject* dict) noexcept {
  Ref iterator(PyODict_Type.tp_iter(dict));
  if (!iterator) return false;
  Ref keys(PySequence_List(iterator.get()));
  if (!keys || !held.push(keys.get())) return false;
  keys.release();
  return true;
}

// Gives the container `current` the frame f, which takes over the
// reference, and its place among the open containers. A hook's result
// (with check_circular) brings along the value it replaced, which is open
// until the container closes: that value is on the HeldStack, under the key
// list of an ordered dict. False with the exception set and `current` still
// owned by the caller.
[[gnu::always_inline]] inline bool open_frame(FrameStack& frames, SeenStack& seen, const HeldStack& held,
                                              bool check_circular, bool from_hook, PyObject*& current,
                                              Frame f) noexcept {
  if (check_circular) {
    if (from_hook && !seen.push(held.data()[held.size() - 1 - f.ordered])) return false;
    if (!seen.push(current)) return false;
    f.replaces_original = from_hook;
  }
  if (!frames.push(f)) return false;
  current = nullptr;
  return true;
}

// The object hook's result for `value` (owned, handed over), or null with
// the exception set. With check_circular the value stays open, on `held`,
// until its replacement has been written; met again inside that
// replacement, it is a cycle. Out of line: a hook call costs far more than
// the jump, and the walk's loop keeps its registers.
[[gnu::noinline]] PyObject* replace_by_hook(PyObject* hook, PyObject* value, const SeenStack& seen, HeldStack& held,
                                            bool check_circular) noexcept {
  if (check_circular) {
    // The value has a slot and `current`; a third reference may be the
    // HeldStack's, while the value's own replacement is open.
    if (Py_REFCNT(value) > 2 && seen.contains(value)) {
      raise_cycle();
      Py_DECREF(value);
      return nullptr;
    }
    if (!held.push(value)) {
      Py_DECREF(value);
      return nullptr;
    }
  }
  PyObject* args[2] = {nullptr, value};
  PyObject* result = PyObject_Vectorcall(hook, args + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
  if (!check_circular) {
    // The hook may have dropped every other reference: the value's
    // finalizer must not run while the hook's exception is pending.
    PyObject* exception = result ? nullptr : take_exception();
    Py_DECREF(value);
    if (exception) raise(exception);
  }
  return result;
}

enum class Step { done, descend, failed };

// Writes the entries of the dict in m from m.position on, each key and
// every value that can be written where it stands, until the closing brace
// is due (done) or a value has to be opened first (descend: *item is that
// value, borrowed, and m is where to come back to). `next(position, &key,
// &value)` fetches the entry at the cursor, borrowed, and moves the cursor
// on: 1, or 0 at the end, or -1 with the exception set.
template <class Next>
[[gnu::always_inline]] inline Step write_entries_with(OutputBuffer* out, Cursor& c, MappingFrame& m,
                                                      const SeenStack& seen, bool check_circular, PyObject** item,
                                                      Next next) noexcept {
  // The cursor lives in locals while the loop runs: bytes stored through
  // the output's char pointer may alias anything in memory, m included.
  PyObject* const d = m.dict;
  const Py_ssize_t size = m.size_at_start;
  Py_ssize_t position = m.position;
  Py_ssize_t remaining = m.remaining;
  for (;;) {
    if (PyDict_GET_SIZE(d) != size) {
      PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
      return Step::failed;
    }
    if (remaining == -1) {
      PyErr_SetString(PyExc_RuntimeError, "dictionary keys changed during iteration");
      return Step::failed;
    }
    const bool first = position == 0;
    PyObject *key, *value;
    const int got = next(position, &key, &value);
    if (got <= 0) return got == 0 ? Step::done : Step::failed;
    --remaining;
    if (!first && !put(out, c, ',')) return Step::failed;
    if (!write_dict_key(out, c, key)) return Step::failed;
    const Scalar written = write_item(out, c, value, seen, check_circular);
    if (written == Scalar::written) continue;
    if (written == Scalar::failed) return Step::failed;
    m.position = position;
    m.remaining = remaining;
    *item = value;
    return Step::descend;
  }
}

struct Entries {
  Cursor c;
  Step step;
  PyObject* item;
};

// The entries of an OrderedDict come from its key list, `order`, each value
// looked up afresh, so that a key that a hook replaced by another (keeping
// the count) is caught.
[[gnu::noinline]] Entries write_ordered_entries(OutputBuffer* out, Cursor c, MappingFrame& m, PyObject* order,
                                                const SeenStack& seen, bool check_circular) noexcept {
  PyObject* const d = m.dict;
  Entries r{c, Step::failed, nullptr};
  r.step = write_entries_with(out, r.c, m, seen, check_circular, &r.item,
                              [order, d](Py_ssize_t& position, PyObject** key, PyObject** value) noexcept -> int {
                                if (position >= PyList_GET_SIZE(order)) return 0;
                                *key = PyList_GET_ITEM(order, position);
                                ++position;
                                // A dict lookup, not the subclass's __getitem__.
                                *value = PyDict_GetItemWithError(d, *key);
                                if (*value) return 1;
                                if (!PyErr_Occurred())
                                  PyErr_SetString(PyExc_RuntimeError, "dictionary keys changed during iteration");
                                return -1;
                              });
  return r;
}

// `order`: the key list of an OrderedDict, or null for the order of the table.
[[gnu::always_inline]] inline Step write_entries(OutputBuffer* out, Cursor& c, MappingFrame& m, PyObject* order,
                                                 const SeenStack& seen, bool check_circular, PyObject** item) noexcept {
  if (order) [[unlikely]] {
    const Entries r = write_ordered_entries(out, c, m, order, seen, check_circular);
    c = r.c;
    *item = r.item;
    return r.step;
  }
  PyObject* const d = m.dict;
  const StrTable table = str_table(d);
  return write_entries_with(out, c, m, seen, check_circular, item,
                            [d, &table](Py_ssize_t& position, PyObject** key, PyObject** value) noexcept -> int {
                              return next_table_entry(d, table, &position, key, value);
                            });
}

// The same for a dict met for the first time, which mostly holds a few
// scalars: looking up its table once would cost more than it saves.
[[gnu::always_inline]] inline Step write_first_entries(OutputBuffer* out, Cursor& c, MappingFrame& m,
                                                       const SeenStack& seen, bool check_circular,
                                                       PyObject** item) noexcept {
  PyObject* const d = m.dict;
  return write_entries_with(out, c, m, seen, check_circular, item,
                            [d](Py_ssize_t& position, PyObject** key, PyObject** value) noexcept -> int {
                              return next_dict_entry(d, &position, key, value);
                            });
}

// Whether v is written where it stands whatever is open: a scalar, or an
// empty list, tuple or dict. The empty containers are then checked against
// the open ones, of which there are none at the top.
inline bool stands_alone(PyObject* v) noexcept {
  PyTypeObject* const type = Py_TYPE(v);
  if ((type->tp_flags & (Py_TPFLAGS_UNICODE_SUBCLASS | Py_TPFLAGS_LONG_SUBCLASS)) || type == &PyFloat_Type ||
      v == Py_None)
    return true;
  return empty_container_text(v) != nullptr;
}

// Writes a value for which stands_alone holds, with nothing open.
[[gnu::always_inline]] inline Scalar write_alone(OutputBuffer* out, Cursor& c, PyObject* v) noexcept {
  const Scalar written = write_scalar(out, c, v);
  if (written != Scalar::other) return written;
  return put_bytes(out, c, empty_container_text(v), 2) ? Scalar::written : Scalar::failed;
}

// The entries of a dict whose items all stand alone, or `other` with
// nothing written. `next` steps through the entries as next_dict_entry does.
template <class Next>
[[gnu::always_inline]] inline Scalar write_flat_entries(OutputBuffer* out, Cursor& c, Next next) noexcept {
  Py_ssize_t position = 0;
  PyObject *key, *value;
  while (next(position, &key, &value))
    if (!stands_alone(value)) return Scalar::other;
  if (!put(out, c, '{')) return Scalar::failed;
  bool first = true;
  for (position = 0; next(position, &key, &value); first = false) {
    if (!first && !put(out, c, ',')) return Scalar::failed;
    if (!write_dict_key(out, c, key) || write_alone(out, c, value) == Scalar::failed) return Scalar::failed;
  }
  return put(out, c, '}') ? Scalar::written : Scalar::failed;
}

// Writes a list, tuple or dict (not a subclass: an OrderedDict keeps its own
// order) whose items all stand alone, or an empty container of any kind, as
// the first value of the output; no Python code runs, so nothing changes
// between the look and the writing. `other`, with nothing written, for every
// other value. A dict's values are all looked at before any is written: a
// dict that nests (most documents) mostly has scalars first, which would be
// written twice.
[[gnu::always_inline]] inline Scalar write_flat_at(OutputBuffer* out, Cursor& c, PyObject* v) noexcept {
  PyTypeObject* const type = Py_TYPE(v);
  if (type == &PyList_Type || type == &PyTuple_Type) {
    const bool is_tuple = type == &PyTuple_Type;
    PyObject* const* const items =
        is_tuple ? reinterpret_cast<PyTupleObject*>(v)->ob_item : reinterpret_cast<PyListObject*>(v)->ob_item;
    const auto n = static_cast<std::size_t>(Py_SIZE(v));
    // Written as it is looked at, and dropped when an item needs the walk:
    // a list that nests mostly does so from its first item, where nothing
    // but the bracket is lost, and a list of scalars is looked at once.
    if (!put(out, c, '[')) return Scalar::failed;
    for (std::size_t i = 0; i != n; ++i) {
      if (i != 0 && !put(out, c, ',')) return Scalar::failed;
      const Scalar written = write_scalar(out, c, items[i]);
      if (written == Scalar::written) continue;
      if (written == Scalar::failed) return Scalar::failed;
      if (const char* text = empty_container_text(items[i])) {
        if (!put_bytes(out, c, text, 2)) return Scalar::failed;
        continue;
      }
      out->discard();
      c = out->start();
      return Scalar::other;
    }
    return put(out, c, ']') ? Scalar::written : Scalar::failed;
  }
  if (type == &PyDict_Type) {
    // Nothing here runs Python code, so the table stays the dict's
    // throughout and its entries can be read without asking again.
    const StrTable table = str_table(v);
    if (table.entries) [[likely]] {
      const dict_layout::StrEntry* const entries = table.entries;
      const Py_ssize_t n = static_cast<const dict_layout::Keys*>(table.keys)->nentries;
      return write_flat_entries(out, c, [entries, n](Py_ssize_t& position, PyObject** key, PyObject** value) {
        return dict_layout::next_in(entries, n, &position, key, value);
      });
    }
    return write_flat_entries(out, c, [v](Py_ssize_t& position, PyObject** key, PyObject** value) {
      return next_dict_entry(v, &position, key, value);
    });
  }
  if (const char* text = empty_container_text(v)) return put_bytes(out, c, text, 2) ? Scalar::written : Scalar::failed;
  return Scalar::other;
}

// The cursor comes in by value and goes back through *moved: kept behind a
// reference to the caller's, it would be reloaded after every byte stored.
[[gnu::noinline]] Scalar write_flat(OutputBuffer* out, Cursor c, PyObject* v, Cursor* moved) noexcept {
  const Scalar written = write_flat_at(out, c, v);
  *moved = c;
  return written;
}

// serialize for a value that write_scalar does not write (and into a
// buffer that nothing was written to yet).
//
// One loop over three states: `dispatch` writes the current value, or opens
// it and descends into its first item; `resume` continues the innermost open
// container, writing scalar items in place and dispatching the others;
// `close` ends it. `current` is owned whenever it is not null. With
// check_circular, a value handed to the hook stays on the HeldStack until
// its replacement, `current` with from_hook set, has been written. Failures
// leave an exception set and jump to `fail`, which moves it out before any
// reference is released, so that no finalizer runs while it is pending.
[[gnu::noinline]] bool walk(PyObject* value, PyObject* object_hook, bool check_circular, OutputBuffer* out,
                            PyObject** exception) noexcept {
  FrameStack frames;
  SeenStack seen;
  HeldStack held;
  Cursor cur = out->start();
  PyObject* current = Py_NewRef(value);
  // The hook's result is never given back to the hook.
  bool from_hook = false;
  char closing = 0;
  // serialize has already found that the value is no scalar.
  goto compound;

dispatch:
  switch (write_scalar(out, cur, current)) {
    case Scalar::written:
      Py_DECREF(current);
      current = nullptr;
      goto replaced;
    case Scalar::failed: goto fail;
    case Scalar::other: break;
  }

compound: {
  PyObject* const v = current;
  PyTypeObject* const type = Py_TYPE(v);
  const unsigned long flags = type->tp_flags;
  if (flags & (Py_TPFLAGS_LIST_SUBCLASS | Py_TPFLAGS_TUPLE_SUBCLASS)) {
    const bool is_tuple = (flags & Py_TPFLAGS_TUPLE_SUBCLASS) != 0;
    if (check_circular && is_open(seen, v, from_hook)) goto fail;
    if (!put(out, cur, '[')) goto fail;
    const auto length = static_cast<std::size_t>(is_tuple ? PyTuple_GET_SIZE(v) : PyList_GET_SIZE(v));
    // The leading items that can be written where they stand (scalars,
    // numbers first as the commonest, and empty containers) go out here in
    // a tight loop, before the list has a frame or a place among the open
    // containers: writing them runs no Python code and opens nothing, so
    // neither is looked at meanwhile, and a list of scalars alone (a pair
    // of coordinates, a list of tags) never needs them. The first other
    // item is left to `resume`.
    PyObject* const* const items =
        is_tuple ? reinterpret_cast<PyTupleObject*>(v)->ob_item : reinterpret_cast<PyListObject*>(v)->ob_item;
    std::size_t i = 0;
    for (; i < length; ++i) {
      PyObject* const item = items[i];
      if (i != 0 && !put(out, cur, ',')) goto fail;
      PyTypeObject* const item_type = Py_TYPE(item);
      if (item_type == &PyFloat_Type) {
        if (!write_float(out, cur, PyFloat_AS_DOUBLE(item))) goto fail;
        continue;
      }
      if (item_type == &PyLong_Type) {
        if (!write_int(out, cur, item)) goto fail;
        continue;
      }
      const Scalar written = write_item(out, cur, item, seen, check_circular);
      if (written == Scalar::written) continue;
      if (written == Scalar::failed) goto fail;
      // Nothing of the item was written, only its comma, which `resume`
      // writes again.
      if (i != 0) --cur.pos;
      break;
    }
    if (i == length) {
      if (!put(out, cur, ']')) goto fail;
      goto compound_done;
    }
    if (!open_frame(frames, seen, held, check_circular, from_hook, current,
                    Frame::make_sequence(is_tuple, v, length, i)))
      goto fail;
    goto resume;
  }
  if (flags & Py_TPFLAGS_DICT_SUBCLASS) {
    if (check_circular && is_open(seen, v, from_hook)) goto fail;
    if (!put(out, cur, '{')) goto fail;
    const Py_ssize_t size = PyDict_GET_SIZE(v);
    MappingFrame m{v, 0, size, size};
    if (type != &PyDict_Type && PyType_IsSubtype(type, &PyODict_Type)) [[unlikely]] {
      if (!hold_ordered_keys(held, v)) goto fail;
      const Entries r = write_ordered_entries(out, cur, m, held.back(), seen, check_circular);
      cur = r.c;
      if (r.step == Step::descend) {
        if (!open_frame(frames, seen, held, check_circular, from_hook, current, Frame::make_mapping(m, true)))
          goto fail;
        current = Py_NewRef(r.item);
        from_hook = false;
        goto compound;
      }
      held.pop_release();
      if (r.step == Step::failed || !put(out, cur, '}')) goto fail;
      goto compound_done;
    }
    // As with the leading numbers of a list, the entries up to the first
    // that needs opening go out here, before the dict has a frame or a
    // place among the open containers: a dict of scalars, the common leaf
    // of real data, never needs them.
    PyObject* item;
    const Step step = write_first_entries(out, cur, m, seen, check_circular, &item);
    if (step == Step::descend) {
      if (!open_frame(frames, seen, held, check_circular, from_hook, current, Frame::make_mapping(m, false))) goto fail;
      current = Py_NewRef(item);
      from_hook = false;
      goto compound;
    }
    if (step == Step::failed || !put(out, cur, '}')) goto fail;
    goto compound_done;
  }
  // Float subclasses are tested after the containers: no class can derive
  // from float and from list, tuple or dict (their instance layouts
  // conflict), so every value is decided as by the order float, list, tuple,
  // dict, while containers skip the walk over their type's bases.
  if (PyType_IsSubtype(type, &PyFloat_Type)) {
    if (!write_float(out, cur, PyFloat_AS_DOUBLE(v))) goto fail;
    goto compound_done;
  }
  if (is_fragment(type)) {
    const char* data;
    std::size_t length;
    if (!fragment_text(out, v, &data, &length) || !put_bytes(out, cur, data, length)) goto fail;
    goto compound_done;
  }
  if (from_hook || !object_hook) {
    raise_with_type("cannot serialize type as JSON: ", type);
    goto fail;
  }
  current = replace_by_hook(object_hook, current, seen, held, check_circular);
  if (!current) goto fail;
  from_hook = true;
  goto dispatch;
}

compound_done:
  Py_DECREF(current);
  current = nullptr;
replaced:
  // A hook's result is written: the value it replaced is closed.
  if (from_hook & check_circular) [[unlikely]]
    held.pop_release();

resume: {
  // No container left open: the value is complete.
  if (frames.empty()) {
    out->finish(cur);
    return true;
  }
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
      if (next++ != 0 && !put(out, cur, ',')) goto fail;
      const Scalar written = write_item(out, cur, item, seen, check_circular);
      if (written == Scalar::written) continue;
      if (written == Scalar::failed) goto fail;
      f.next_index = next;
      current = Py_NewRef(item);
      from_hook = false;
      goto compound;
    }
    closing = ']';
    goto close;
  }
  PyObject* item;
  switch (write_entries(out, cur, top.mapping, top.ordered ? held.back() : nullptr, seen, check_circular, &item)) {
    case Step::done: closing = '}'; goto close;
    case Step::descend:
      current = Py_NewRef(item);
      from_hook = false;
      goto compound;
    case Step::failed: goto fail;
  }
}

close: {
  if (!put(out, cur, closing)) goto fail;
  Frame& top = frames.back();
  if (top.ordered) held.pop_release();
  if (check_circular) {
    seen.pop();
    if (top.replaces_original) {
      seen.pop();
      held.pop_release();
    }
  }
  // Popping leaves the frame's bytes in place until the next push, and
  // what its references' finalizers run cannot reach this stack.
  frames.pop();
  top.release();
  goto resume;
}

fail:
  *exception = take_exception();
  Py_XDECREF(current);
  out->discard();
  return false;
}

}  // namespace

bool serialize(PyObject* value, PyObject* object_hook, bool check_circular, OutputBuffer* out,
               PyObject** exception) noexcept {
  // A value that needs no stack (a scalar, an empty container, or a list,
  // tuple or dict of such values, a common small document) is written here
  // and costs none of the walk's set-up.
  Cursor cur = out->start();
  Scalar written = write_scalar(out, cur, value);
  if (written == Scalar::other) written = write_flat(out, cur, value, &cur);
  switch (written) {
    case Scalar::written: out->finish(cur); return true;
    case Scalar::failed:
      *exception = take_exception();
      out->discard();
      return false;
    case Scalar::other: break;
  }
  return walk(value, object_hook, check_circular, out, exception);
}

}  // namespace glimor::ser
