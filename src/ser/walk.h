// The state of a serializer run: the heap stack of open containers that
// replaces recursion, and the identities used to catch cycles.
#pragma once

#include "module/growable.h"
#include "module/py.h"

#include <cstddef>
#include <cstdint>

namespace glimor::ser {

// A list or tuple whose '[' has been written. The container is a strong
// reference.
struct SequenceFrame {
  bool is_tuple;
  PyObject* container;
  std::size_t next_index;
  // A list is bounded by the smaller of this and its current size, so items
  // appended while it is open are not written and a list that shrinks ends
  // early; a tuple cannot change.
  std::size_t length_at_start;
};

// A dict whose '{' has been written. The dict is a strong reference.
struct MappingFrame {
  PyObject* dict;
  Py_ssize_t position;  // the PyDict_Next cursor
  Py_ssize_t size_at_start;
  // Counts the entries still expected; -1 means the dict yielded more
  // entries than it had, so its keys changed while it was open.
  Py_ssize_t remaining;
};

// Marks the bottom of the stack: popping it ends the run.
struct BottomFrame {};

enum class FrameKind : std::uint8_t { Bottom, Sequence, Mapping };

struct Frame {
  FrameKind kind;
  union {
    BottomFrame bottom;
    SequenceFrame sequence;
    MappingFrame mapping;
  };

  static Frame make_bottom() noexcept {
    Frame f;
    f.kind = FrameKind::Bottom;
    f.bottom = {};
    return f;
  }
  static Frame make_sequence(bool is_tuple, PyObject* container, std::size_t length) noexcept {
    Frame f;
    f.kind = FrameKind::Sequence;
    f.sequence = {is_tuple, container, 1, length};
    return f;
  }
  static Frame make_mapping(PyObject* dict, Py_ssize_t position, Py_ssize_t size) noexcept {
    Frame f;
    f.kind = FrameKind::Mapping;
    f.mapping = {dict, position, size, size - 1};
    return f;
  }
};

// Frames left behind by a failed run give up their containers when the stack
// goes out of scope, whichever way the run ended.
class FrameStack : public Growable<Frame, 4> {
 public:
  ~FrameStack() {
    for (std::size_t i = size(); i-- > 0;) {
      Frame& f = (*this)[i];
      if (f.kind == FrameKind::Sequence) Py_DECREF(f.sequence.container);
      else if (f.kind == FrameKind::Mapping) Py_DECREF(f.mapping.dict);
    }
  }
};

// The lists, tuples and dicts that are open, innermost last. Identities
// only: the frames hold the references.
class SeenStack : public Growable<PyObject*, 4> {
 public:
  // Whether `container` is already open. A full scan with no early exit
  // compiles to vector compares; the stack is as deep as the nesting, which
  // is shallow in ordinary data.
  bool contains(PyObject* container) const noexcept {
    const PyObject* const* d = data();
    bool found = false;
    for (std::size_t i = 0, n = size(); i < n; ++i) found |= d[i] == container;
    return found;
  }
};

}  // namespace glimor::ser
