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
  std::size_t next_index;  // a comma goes before every item but item 0
  // A list is bounded by the smaller of this and its current size, so items
  // appended while it is open are not written and a list that shrinks ends
  // early; a tuple cannot change.
  std::size_t length_at_start;
};

// A dict whose '{' has been written. The dict is a strong reference.
struct MappingFrame {
  PyObject* dict;
  Py_ssize_t position;  // the PyDict_Next cursor; 0 until the first entry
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
  static Frame make_sequence(bool is_tuple, PyObject* container, std::size_t length,
                             std::size_t next_index) noexcept {
    Frame f;
    f.kind = FrameKind::Sequence;
    f.sequence = {is_tuple, container, next_index, length};
    return f;
  }
  // A dict whose iteration has reached `position` with `remaining` entries
  // still expected of the `size` it had when it was opened.
  static Frame make_mapping(PyObject* dict, Py_ssize_t size, Py_ssize_t position, Py_ssize_t remaining) noexcept {
    Frame f;
    f.kind = FrameKind::Mapping;
    f.mapping = {dict, position, size, remaining};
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
  // Whether `container` is already open. Ordinary data nests a few levels,
  // so the scan is scalar with an early exit, four entries per step to keep
  // deep structures cheap too.
  bool contains(PyObject* container) const noexcept {
    const PyObject* const* p = data();
    const PyObject* const* const end = p + size();
    for (; end - p >= 4; p += 4) {
      if ((p[0] == container) | (p[1] == container) | (p[2] == container) | (p[3] == container)) return true;
    }
    for (; p != end; ++p) {
      if (*p == container) return true;
    }
    return false;
  }
};

}  // namespace glimor::ser
