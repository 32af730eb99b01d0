// The state of a serializer run: the heap stack of open containers that
// replaces recursion, and the identities used to catch cycles.
#pragma once

#include "core/growable.h"
#include "core/py.h"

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
  // The next entry: the PyDict_Next cursor, or for an OrderedDict the index
  // into its keys; 0 until the first entry.
  Py_ssize_t position;
  Py_ssize_t size_at_start;
  // Counts the entries still expected; -1 means the dict yielded more
  // entries than it had, so its keys changed while it was open.
  Py_ssize_t remaining;
};

enum class FrameKind : std::uint8_t { Sequence, Mapping };

struct Frame {
  FrameKind kind;
  // The container is what the object hook returned for a value, which stays
  // open (in the SeenStack, held by the HeldStack) until the container
  // closes: that value met again inside its own replacement is a cycle.
  bool replaces_original;
  // The dict is an OrderedDict (or a subclass), written in the order it
  // keeps itself, which its table does not: its keys, taken when it was
  // opened, are the top size_at_start references on the walk's HeldStack
  // of keys while it is the innermost ordered dict open.
  bool ordered;
  union {
    SequenceFrame sequence;
    MappingFrame mapping;
  };

  // Gives up the reference the frame holds.
  void release() const noexcept { Py_DECREF(kind == FrameKind::Sequence ? sequence.container : mapping.dict); }
};

// Frames left behind by a failed run give up their containers when the stack
// goes out of scope, whichever way the run ended.
//
// A frame is pushed from its fields, each stored where the frame lives: one
// built aside and copied in whole is loaded as vectors just after its
// fields were stored one by one, a load the processor cannot forward from
// those stores, and every level of a deep document would wait for it.
class FrameStack : public Growable<Frame, 32, 16> {
 public:
  ~FrameStack() {
    for (std::size_t i = size(); i-- > 0;) (*this)[i].release();
  }

  // The frame of a list or tuple, which takes over the reference to it.
  // False with MemoryError set.
  bool push_sequence(bool is_tuple, PyObject* container, std::size_t next_index, std::size_t length_at_start,
                     bool replaces_original) noexcept {
    Frame* const f = push_slot();
    if (!f) return false;
    f->kind = FrameKind::Sequence;
    f->replaces_original = replaces_original;
    f->ordered = false;
    f->sequence.is_tuple = is_tuple;
    f->sequence.container = container;
    f->sequence.next_index = next_index;
    f->sequence.length_at_start = length_at_start;
    return true;
  }

  // The frame of a dict, which takes over the reference to it. False with
  // MemoryError set.
  bool push_mapping(PyObject* dict, Py_ssize_t position, Py_ssize_t size_at_start, Py_ssize_t remaining, bool ordered,
                    bool replaces_original) noexcept {
    Frame* const f = push_slot();
    if (!f) return false;
    f->kind = FrameKind::Mapping;
    f->replaces_original = replaces_original;
    f->ordered = ordered;
    f->mapping.dict = dict;
    f->mapping.position = position;
    f->mapping.size_at_start = size_at_start;
    f->mapping.remaining = remaining;
    return true;
  }
};

// Strong references the walk holds in its own storage, innermost last,
// where no Python code can find them: neither gc.get_referrers nor a hook
// can reach a C array. Released on every way out of the walk.
class HeldStack : public Growable<PyObject*, 4> {
 public:
  ~HeldStack() {
    for (std::size_t i = size(); i-- > 0;) Py_DECREF((*this)[i]);
  }
  void pop_release() noexcept {
    PyObject* last = back();
    pop();
    Py_DECREF(last);
  }
  // Releases the top n references, newest first. Each leaves the stack
  // before its release, whose finalizer may run Python code.
  void release_top(std::size_t n) noexcept {
    for (; n != 0; --n) pop_release();
  }
};

// The lists, tuples and dicts that are open, and the values whose hook
// replacement is open, innermost last. Identities only: the frames and the
// HeldStack hold the references.
//
// Ordinary data nests a few levels, and a scan of a few entries beats any
// hashing, so the stack is scanned while it is short. Past kScanLimit
// entries an open-addressed index of the same identities is kept beside it,
// so that a deep chain costs the same per level however deep it is, where a
// scan at every level would cost the square of the depth. The index is
// built at the first question asked of a deep stack: the walk asks only
// about containers referenced from elsewhere too, and a deep chain of
// containers that nothing else holds never pays for an index.
class SeenStack {
 public:
  static constexpr std::size_t kScanLimit = 32;

  SeenStack() noexcept = default;
  SeenStack(const SeenStack&) = delete;
  SeenStack& operator=(const SeenStack&) = delete;
  ~SeenStack() {
    if (index_) PyMem_Free(index_);
  }

  bool contains(PyObject* x) const noexcept {
    if (stack_.size() > kScanLimit) [[unlikely]]
      return deep_contains(x);
    return scan(x);
  }

  // False with MemoryError set.
  bool push(PyObject* x) noexcept {
    if (!stack_.push(x)) return false;
    if (index_) [[unlikely]]
      return index_add(x);
    return true;
  }

  void pop() noexcept {
    PyObject* x = stack_.back();
    stack_.pop();
    if (index_) [[unlikely]]
      index_remove(x);
  }

 private:
  std::size_t slot_of(const PyObject* x) const noexcept {
    // Objects are 16-byte aligned: the low bits say nothing. Fibonacci
    // hashing spreads the rest over the table.
    const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(x) >> 4);
    return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ULL) >> (64 - log2_slots_));
  }

  bool index_find(const PyObject* x) const noexcept {
    const std::size_t mask = (std::size_t{1} << log2_slots_) - 1;
    for (std::size_t i = slot_of(x);; i = (i + 1) & mask) {
      if (index_[i] == x) return true;
      if (!index_[i]) return false;
    }
  }

  void index_insert(PyObject* x) const noexcept {
    const std::size_t mask = (std::size_t{1} << log2_slots_) - 1;
    std::size_t i = slot_of(x);
    while (index_[i]) i = (i + 1) & mask;
    index_[i] = x;
  }

  bool scan(const PyObject* x) const noexcept {
    const PyObject* const* p = stack_.data();
    const PyObject* const* const end = p + stack_.size();
    for (; end - p >= 4; p += 4) {
      if ((p[0] == x) | (p[1] == x) | (p[2] == x) | (p[3] == x)) return true;
    }
    for (; p != end; ++p) {
      if (*p == x) return true;
    }
    return false;
  }

  [[gnu::noinline]] bool deep_contains(const PyObject* x) const noexcept {
    return index_ || build_index() ? index_find(x) : scan(x);
  }

  // Makes the index of the whole stack, a quarter full at most. False, with
  // no exception, when memory runs out: the caller then scans the stack.
  bool build_index() const noexcept {
    unsigned log2 = 6;
    while ((std::size_t{1} << log2) < 4 * stack_.size()) ++log2;
    auto* fresh = static_cast<PyObject**>(PyMem_Calloc(std::size_t{1} << log2, sizeof(PyObject*)));
    if (!fresh) return false;
    PyMem_Free(index_);
    index_ = fresh;
    log2_slots_ = log2;
    for (std::size_t i = 0; i != stack_.size(); ++i) index_insert(stack_.data()[i]);
    return true;
  }

  // Adds the newest entry x to the index, making it again, twice as large,
  // whenever it would be more than half full.
  bool index_add(PyObject* x) noexcept {
    if (2 * stack_.size() <= (std::size_t{1} << log2_slots_)) {
      index_insert(x);
      return true;
    }
    if (build_index()) return true;
    stack_.pop();
    PyErr_NoMemory();
    return false;
  }

  // Linear probing without tombstones: the entries after the removed one
  // that belong at or before its slot move back into it.
  void index_remove(PyObject* x) noexcept {
    const std::size_t mask = (std::size_t{1} << log2_slots_) - 1;
    std::size_t hole = slot_of(x);
    while (index_[hole] != x) hole = (hole + 1) & mask;
    for (std::size_t i = (hole + 1) & mask; index_[i]; i = (i + 1) & mask) {
      const std::size_t home = slot_of(index_[i]);
      // Whether `home` lies cyclically in (hole, i]: then the entry stays.
      if (((i - home) & mask) < ((i - hole) & mask)) continue;
      // GCOVR_EXCL_START: the walk removes the newest entry, and no entry
      // placed before it can lie after it in its probe chain yet belong at
      // or before its slot (that slot was taken when the entry was placed)
      index_[hole] = index_[i];
      hole = i;
      // GCOVR_EXCL_STOP
    }
    index_[hole] = nullptr;
  }

  Growable<PyObject*, 2 * kScanLimit, kScanLimit> stack_;
  // A cache of the stack's entries, made by the first question asked of
  // the stack while it is deep, and kept up to date from then on.
  mutable PyObject** index_ = nullptr;
  mutable unsigned log2_slots_ = 0;
};

}  // namespace glimor::ser
