// The serializer's walk: type dispatch, the explicit stack of open
// containers, cycle detection and the object hook.
#include "ser/serialize.h"

#include "core/stack_guard.h"
#include "fragment/fragment.h"
#include "ser/dict_entries.h"
#include "ser/floats.h"
#include "ser/frames.h"
#include "ser/integers.h"
#include "ser/keys.h"
#include "ser/strings.h"
#include "ser/type_text.h"
#include "simd/ascii.h"

#include <cstdint>

namespace glimor::ser {

namespace {

enum class Scalar { written, failed, other };

// The first tests of the dispatch: exact floats, str and int (with their
// subclasses; True and False are caught inside, bool being an int
// subclass) and None; `other` for everything else, whose order of tests
// continues in the walk. The common types come first, so that a float, a
// str or an int costs one look at its type; the float first, as a list of
// them (coordinates, measurements) is where one more test would show.
// Writing these values runs no Python code, so nothing can drop the value
// meanwhile and a borrowed reference is enough.
[[gnu::always_inline]] inline Scalar write_scalar(OutputBuffer* out, Cursor& c, PyObject* v) noexcept {
  bool ok;
  PyTypeObject* const type = Py_TYPE(v);
  const unsigned long flags = type->tp_flags;
  if (type == &PyFloat_Type) {
    ok = write_float(out, c, PyFloat_AS_DOUBLE(v));
  } else if (flags & Py_TPFLAGS_UNICODE_SUBCLASS) {
    ok = write_str(out, c, v);
  } else if (type == &PyLong_Type) {
    ok = write_int(out, c, v);
  } else if (flags & Py_TPFLAGS_LONG_SUBCLASS) {
    if (v == Py_True) {
      ok = put_bytes(out, c, "true", 4);
    } else if (v == Py_False) {
      ok = put_bytes(out, c, "false", 5);
    } else {
      ok = write_int(out, c, v);
    }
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
  StrResult* const str = out->str_result();
  if (str && !simd::is_ascii(*data, *length)) str->note_raw_non_ascii();
  return true;
}

[[gnu::cold]] void raise_cycle() noexcept { PyErr_SetString(PyExc_ValueError, "cycle detected"); }

// Whether a container is already open, that is, whether it contains itself;
// ValueError is raised then.
//
// The scan is skipped when it cannot succeed. An open container is
// referenced by its frame, and so is the value given to serialize; an item
// of another container is also referenced by that container's slot, a
// hook's result by the walk alone, and no Python code runs between taking
// an item and this check. So a container with one reference is not open.
// Loaded data holds each container once, which makes the check free on
// ordinary input, and a hook that builds fresh containers never pays for it
// either.
inline bool is_open(const SeenStack& seen, PyObject* container) noexcept {
  if (Py_REFCNT(container) > 1 && seen.contains(container)) {
    raise_cycle();
    return true;
  }
  return false;
}

// Writes a value that can be written where it stands, in any container:
// a scalar, or an empty list, tuple or dict, which after its "already
// open" check is complete as soon as it is opened, so it never needs a
// frame or a place among the open containers. `other` for everything else,
// which the walk opens or hands to the hook. `open` is the open containers
// to check against, or null where nothing can be open (check_circular off,
// or the first container, before the walk). Runs no Python code.
[[gnu::always_inline]] inline Scalar write_in_place(OutputBuffer* out, Cursor& c, PyObject* v,
                                                    const SeenStack* open) noexcept {
  const Scalar scalar = write_scalar(out, c, v);
  if (scalar != Scalar::other) return scalar;
  const char* const text = empty_container_text(v);
  if (!text) return Scalar::other;
  if (open && is_open(*open, v)) return Scalar::failed;
  return put_bytes(out, c, text, 2) ? Scalar::written : Scalar::failed;
}

// Pushes the keys of an OrderedDict (or of a subclass) onto `keys`, strong
// references in the order the dict keeps them, `size` of them (the dict's
// size when it was opened). The type's own iterator is called, so that, as
// for every dict, no method a subclass overrides is consulted.
//
// The keys go to the walk's own storage, never to a Python list: the
// lookups that follow run Python code (a key's __hash__ and __eq__), which
// could find such a list through the collector and empty it, freeing a key
// in use or ending the dict early. The iterator hashes each key too, so it
// is kept from the collector while it runs, where that code could find it
// and move it on; a count of keys other than `size` means that the dict
// changed all the same. False with the exception set and nothing pushed.
[[gnu::cold, gnu::noinline]] bool hold_ordered_keys(HeldStack& keys, PyObject* dict, Py_ssize_t size) noexcept {
  PyObject* const iterator = PyODict_Type.tp_iter(dict);
  if (!iterator) return false;
  const bool untracked = PyObject_GC_IsTracked(iterator);
  if (untracked) PyObject_GC_UnTrack(iterator);
  const std::size_t base = keys.size();
  // Taken out before anything is released: a release may run a finalizer.
  PyObject* exception = nullptr;
  while (PyObject* key = Py_TYPE(iterator)->tp_iternext(iterator)) {
    if (keys.push(key)) continue;
    exception = take_exception();
    Py_DECREF(key);
    break;
  }
  if (!exception && PyErr_Occurred()) exception = take_exception();
  if (!exception && keys.size() - base != static_cast<std::size_t>(size)) {
    PyErr_SetString(PyExc_RuntimeError, "dictionary keys changed during iteration");
    exception = take_exception();
  }
  if (untracked) PyObject_GC_Track(iterator);
  Py_DECREF(iterator);
  if (!exception) return true;
  keys.release_top(keys.size() - base);
  raise(exception);
  return false;
}

// Gives the container, about to get its frame, its place among the open
// containers, for check_circular. A hook's result brings along the value
// it replaced, which is open until the container closes: that value is on
// top of the HeldStack. False with the exception set.
[[gnu::always_inline]] inline bool list_open(SeenStack& seen, const HeldStack& held, bool from_hook,
                                             PyObject* container) noexcept {
  if (from_hook && !seen.push(held.data()[held.size() - 1])) return false;
  return seen.push(container);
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
  PyObject* result = call_python(hook, value);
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

// The one loop over a list's or tuple's items, wherever the list is met:
// writes the items of s from s.next_index on, each that can be written in
// place, until the closing bracket is due (done) or an item has to be
// opened first (descend: *item is that item, borrowed, its comma written,
// and s.next_index is the index after it). No Python code runs meanwhile,
// so the items and the bound are read once; between two calls a hook may
// have shrunk a list, and its end is never read past.
[[gnu::always_inline]] inline Step write_items(OutputBuffer* out, Cursor& c, SequenceFrame& s, const SeenStack* open,
                                               PyObject** item) noexcept {
  PyObject* const seq = s.container;
  std::size_t end = s.length_at_start;
  PyObject* const* items;
  if (s.is_tuple) {
    items = reinterpret_cast<PyTupleObject*>(seq)->ob_item;
  } else {
    items = reinterpret_cast<PyListObject*>(seq)->ob_item;
    const auto now = static_cast<std::size_t>(PyList_GET_SIZE(seq));
    if (now < end) end = now;
  }
  for (std::size_t i = s.next_index; i < end; ++i) {
    if (i != 0 && !put(out, c, ',')) return Step::failed;
    const Scalar written = write_in_place(out, c, items[i], open);
    if (written == Scalar::written) continue;
    if (written == Scalar::failed) return Step::failed;
    s.next_index = i + 1;
    *item = items[i];
    return Step::descend;
  }
  return Step::done;
}

// The one loop over a dict's entries, for either order: writes the entries
// of m from m.position on, each key and every value that can be written in
// place, until the closing brace is due (done) or a value has to be opened
// first (descend: *item is that value, borrowed, and m is where to come
// back to). `next(position, &key, &value)` fetches the entry at the cursor,
// borrowed, and moves the cursor on: 1, or 0 at the end, or -1 with the
// exception set.
template <class Next>
[[gnu::always_inline]] inline Step write_entries_with(OutputBuffer* out, Cursor& c, MappingFrame& m,
                                                      const SeenStack* open, PyObject** item, Next next) noexcept {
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
    const Scalar written = write_in_place(out, c, value, open);
    if (written == Scalar::written) continue;
    if (written == Scalar::failed) return Step::failed;
    m.position = position;
    m.remaining = remaining;
    *item = value;
    return Step::descend;
  }
}

// A dict's entries in the order of its table. No Python code runs until the
// loop returns, so the table found here stays the dict's throughout.
[[gnu::always_inline]] inline Step write_entries(OutputBuffer* out, Cursor& c, MappingFrame& m, const SeenStack* open,
                                                 PyObject** item) noexcept {
  PyObject* const d = m.dict;
  const StrTable table = str_table(d);
  const dict_layout::StrEntry* const entries = table.entries;
  const Py_ssize_t n = entries ? static_cast<const dict_layout::Keys*>(table.keys)->nentries : 0;
  return write_entries_with(out, c, m, open, item,
                            [d, entries, n](Py_ssize_t& position, PyObject** key, PyObject** value) noexcept -> int {
                              if (entries) [[likely]]
                                return dict_layout::next_in(entries, n, &position, key, value);
                              return next_dict_entry(d, &position, key, value);
                            });
}

struct Entries {
  Cursor c;
  Step step;
  PyObject* item;
};

// An OrderedDict's entries, in the order it keeps itself: from its keys,
// the top m.size_at_start references on `keys` (hold_ordered_keys), each
// value looked up afresh, so that a key that a hook replaced by another
// (keeping the count) is caught. The lookup may run Python code (a key's
// __hash__ and __eq__), which the loop's checks of the dict's size and
// count are for. The key stays held by `keys`, which no Python code can
// reach; the value is the dict's, borrowed, and nothing runs between the
// lookup and its writing (or its frame, which takes a reference).
[[gnu::noinline]] Entries write_ordered_entries(OutputBuffer* out, Cursor c, MappingFrame& m, const HeldStack& keys,
                                                const SeenStack* open) noexcept {
  PyObject* const d = m.dict;
  const auto count = static_cast<std::size_t>(m.size_at_start);
  PyObject* const* const order = keys.data() + (keys.size() - count);
  Entries r{c, Step::failed, nullptr};
  r.step =
      write_entries_with(out, r.c, m, open, &r.item,
                         [order, count, d](Py_ssize_t& position, PyObject** key, PyObject** value) noexcept -> int {
                           if (static_cast<std::size_t>(position) >= count) return 0;
                           *key = order[position];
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

// Whether a dict is written in the order it keeps itself (an OrderedDict
// or a subclass) rather than in its table's.
inline bool is_ordered(PyTypeObject* type) noexcept {
  return type != &PyDict_Type && PyType_IsSubtype(type, &PyODict_Type);
}

// A container begun before the walk, by write_first: where its loop
// stopped (the sequence's for a list or tuple, the mapping's for a dict),
// the item it stopped at (borrowed), and where the output stands. Its
// reference is not yet taken.
struct Begun {
  bool is_mapping;
  SequenceFrame sequence;
  MappingFrame mapping;
  PyObject* item;
  Cursor c;
};

enum class First { written, failed, begun, other };

// The walk before any frame exists, for a value that is no scalar: writes
// a list, tuple or dict whose items are all written in place (the common
// small document) with the loops the walk uses, and costs none of the
// walk's set-up. A container that holds one to open first is left begun
// (its bracket and leading items written) for the walk to go on with; an
// OrderedDict and every other value are left to the walk whole, with
// nothing written. Nothing is open yet, so nothing is checked for cycles.
// The cursor comes in by value and goes back in *begun: kept behind a
// reference to the caller's, it would be reloaded after every byte stored.
[[gnu::noinline]] First write_first(OutputBuffer* out, Cursor c, PyObject* v, Begun* begun) noexcept {
  PyTypeObject* const type = Py_TYPE(v);
  const unsigned long flags = type->tp_flags;
  Step step;
  char closing;
  if (flags & (Py_TPFLAGS_LIST_SUBCLASS | Py_TPFLAGS_TUPLE_SUBCLASS)) {
    const bool is_tuple = (flags & Py_TPFLAGS_TUPLE_SUBCLASS) != 0;
    if (!put(out, c, '[')) return First::failed;
    const auto length = static_cast<std::size_t>(is_tuple ? PyTuple_GET_SIZE(v) : PyList_GET_SIZE(v));
    SequenceFrame s{is_tuple, v, 0, length};
    step = write_items(out, c, s, nullptr, &begun->item);
    begun->is_mapping = false;
    begun->sequence = s;
    closing = ']';
  } else if ((flags & Py_TPFLAGS_DICT_SUBCLASS) && !is_ordered(type)) {
    if (!put(out, c, '{')) return First::failed;
    const Py_ssize_t size = PyDict_GET_SIZE(v);
    MappingFrame m{v, 0, size, size};
    step = write_entries(out, c, m, nullptr, &begun->item);
    begun->is_mapping = true;
    begun->mapping = m;
    closing = '}';
  } else {
    return First::other;
  }
  if (step == Step::failed || (step == Step::done && !put(out, c, closing))) return First::failed;
  begun->c = c;
  return step == Step::done ? First::written : First::begun;
}

// serialize for a value that write_first did not write whole: `begun`
// holds the container it began, or is null for a value it left alone (and
// the buffer then holds nothing).
//
// One loop over three states: `compound` opens the current value, writing
// its leading items that can be written in place, or writes a value that
// is neither scalar nor container, or hands it to the hook (whose result
// goes through `dispatch`); `resume` continues the innermost open container
// with the same loops; `close` ends it. With check_circular, a value handed
// to the hook stays on the HeldStack until its replacement, `current` with
// from_hook set, has been written; the keys of the open OrderedDicts are
// on `keys`, a segment for each, the innermost on top. Failures leave an
// exception set and jump to `fail`, which moves it out before any
// reference is released, so that no finalizer runs while it is pending.
//
// `current` is borrowed, unless `owned` says otherwise: the value given to
// serialize is held by the caller, and an item by its container's slot,
// which no Python code can empty before the item has been written or its
// container given a frame. A list or dict written whole where it is met
// (a pair of coordinates, a dict of scalars) then costs no reference taken
// and dropped. The reference is taken before anything that can run Python
// code (the hook, an ordered dict's lookups, the text of a type for a
// message) and for a frame; a hook's result is owned from the start.
[[gnu::noinline]] bool walk(PyObject* value, PyObject* object_hook, bool check_circular, OutputBuffer* out,
                            const Begun* begun, PyObject** exception) noexcept {
  FrameStack frames;
  SeenStack seen;
  HeldStack held;
  HeldStack keys;
  const SeenStack* const open = check_circular ? &seen : nullptr;
  Cursor cur = begun ? begun->c : out->start();
  PyObject* current = nullptr;
  bool owned = false;
  // The hook's result is never given back to the hook.
  bool from_hook = false;
  char closing = 0;
  if (!begun) {
    // serialize has already found that the value is no scalar.
    current = value;
    goto compound;
  }
  if (check_circular && !seen.push(value)) goto fail;
  if (begun->is_mapping) {
    const MappingFrame& m = begun->mapping;
    if (!frames.push_mapping(value, m.position, m.size_at_start, m.remaining, false, false)) goto fail;
  } else {
    const SequenceFrame& q = begun->sequence;
    if (!frames.push_sequence(q.is_tuple, value, q.next_index, q.length_at_start, false)) goto fail;
  }
  Py_INCREF(value);
  current = begun->item;
  goto compound;

dispatch:
  switch (write_scalar(out, cur, current)) {
    case Scalar::written:
      Py_DECREF(current);
      current = nullptr;
      owned = false;
      goto replaced;
    case Scalar::failed: goto fail;
    case Scalar::other: break;
  }

compound: {
  PyObject* const v = current;
  PyTypeObject* const type = Py_TYPE(v);
  const unsigned long flags = type->tp_flags;
  // The frame is made only when one is needed: the loops work on a local
  // SequenceFrame or MappingFrame, which the compiler keeps in registers.
  PyObject* item;
  Step step;
  if (flags & (Py_TPFLAGS_LIST_SUBCLASS | Py_TPFLAGS_TUPLE_SUBCLASS)) {
    const bool is_tuple = (flags & Py_TPFLAGS_TUPLE_SUBCLASS) != 0;
    if (check_circular && is_open(seen, v)) goto fail;
    if (!put(out, cur, '[')) goto fail;
    const auto length = static_cast<std::size_t>(is_tuple ? PyTuple_GET_SIZE(v) : PyList_GET_SIZE(v));
    // The leading items that can be written in place go out before the
    // list has a frame or a place among the open containers: a list of
    // scalars alone (a pair of coordinates, a list of tags) never needs
    // them.
    SequenceFrame s{is_tuple, v, 0, length};
    step = write_items(out, cur, s, open, &item);
    if (step == Step::descend) {
      if (!owned) Py_INCREF(v);
      owned = true;
      if (check_circular && !list_open(seen, held, from_hook, v)) goto fail;
      if (!frames.push_sequence(is_tuple, v, s.next_index, length, from_hook & check_circular)) goto fail;
      goto descend;
    }
    closing = ']';
  } else if (flags & Py_TPFLAGS_DICT_SUBCLASS) {
    if (check_circular && is_open(seen, v)) goto fail;
    if (!put(out, cur, '{')) goto fail;
    const Py_ssize_t size = PyDict_GET_SIZE(v);
    // As with a list, the entries up to the first that needs opening go
    // out before the dict has a frame: a dict of scalars, the common leaf
    // of real data, never needs one.
    MappingFrame m{v, 0, size, size};
    bool ordered = false;
    if (is_ordered(type)) [[unlikely]] {
      // Its lookups may run Python code.
      if (!owned) Py_INCREF(v);
      owned = true;
      if (!hold_ordered_keys(keys, v, size)) goto fail;
      ordered = true;
      const Entries r = write_ordered_entries(out, cur, m, keys, open);
      cur = r.c;
      item = r.item;
      step = r.step;
      if (step == Step::done) keys.release_top(static_cast<std::size_t>(size));
    } else {
      step = write_entries(out, cur, m, open, &item);
    }
    if (step == Step::descend) {
      if (!owned) Py_INCREF(v);
      owned = true;
      if (check_circular && !list_open(seen, held, from_hook, v)) goto fail;
      if (!frames.push_mapping(v, m.position, size, m.remaining, ordered, from_hook & check_circular)) goto fail;
      goto descend;
    }
    closing = '}';
  } else {
    // Float subclasses are tested after the containers: no class can
    // derive from float and from list, tuple or dict (their instance
    // layouts conflict), so every value is decided as by the order float,
    // list, tuple, dict, while containers skip the walk over their type's
    // bases.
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
    // Both the type's text and the hook may run Python code.
    if (!owned) Py_INCREF(v);
    owned = true;
    if (from_hook || !object_hook) {
      raise_with_type("cannot serialize type as JSON: ", type);
      goto fail;
    }
    owned = false;
    current = replace_by_hook(object_hook, current, seen, held, check_circular);
    if (!current) goto fail;
    owned = true;
    from_hook = true;
    goto dispatch;
  }
  if (step == Step::failed || !put(out, cur, closing)) goto fail;
  goto compound_done;

descend:
  // The container's frame holds the reference now.
  current = item;
  owned = false;
  from_hook = false;
  goto compound;
}

compound_done:
  if (owned) Py_DECREF(current);
  current = nullptr;
  owned = false;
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
  PyObject* item;
  Step step;
  if (top.kind == FrameKind::Sequence) {
    step = write_items(out, cur, top.sequence, open, &item);
    closing = ']';
  } else if (top.ordered) [[unlikely]] {
    const Entries r = write_ordered_entries(out, cur, top.mapping, keys, open);
    cur = r.c;
    item = r.item;
    step = r.step;
    closing = '}';
  } else {
    step = write_entries(out, cur, top.mapping, open, &item);
    closing = '}';
  }
  switch (step) {
    case Step::done: goto close;
    case Step::descend:
      current = item;
      from_hook = false;
      goto compound;
    case Step::failed: goto fail;
  }
}

close: {
  if (!put(out, cur, closing)) goto fail;
  Frame& top = frames.back();
  if (top.ordered) keys.release_top(static_cast<std::size_t>(top.mapping.size_at_start));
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
  if (owned) Py_XDECREF(current);
  out->discard();
  return false;
}

}  // namespace

bool serialize(PyObject* value, PyObject* object_hook, bool check_circular, OutputBuffer* out,
               PyObject** exception) noexcept {
  // A scalar is written here, before anything else is set up.
  Cursor c = out->start();
  switch (write_scalar(out, c, value)) {
    case Scalar::written: out->finish(c); return true;
    case Scalar::failed:
      *exception = take_exception();
      out->discard();
      return false;
    case Scalar::other: break;
  }
  Begun begun;
  switch (write_first(out, c, value, &begun)) {
    case First::written: out->finish(begun.c); return true;
    case First::failed:
      *exception = take_exception();
      out->discard();
      return false;
    case First::begun: return walk(value, object_hook, check_circular, out, &begun, exception);
    case First::other: break;
  }
  return walk(value, object_hook, check_circular, out, nullptr, exception);
}

}  // namespace glimor::ser
