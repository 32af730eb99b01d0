// Where the serializer writes: the output buffer, the cursor the writers
// keep in registers, and the bytes result made from it (the str result is
// str_result.h's).
#pragma once

#include "core/copy.h"
#include "core/growable.h"
#include "core/py.h"
#include "ser/str_result.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace glimor::ser {

// Where the next output byte goes, and the end of the room allocated for it.
// The writers keep it in locals and pass it by value: a byte stored through a
// char pointer may alias any object whose address has been taken, so a
// cursor kept in the buffer object would be reloaded after every byte.
struct Cursor {
  char* pos;
  char* limit;
};

// The serializer's output. Writing starts in a first room of kFirstRoom bytes:
// most documents are small, and their text then costs one allocation, the
// result's, made at its exact size. Growing makes room for n more bytes
// with a capacity of max(2 * capacity, length + n).
//
// The first room is not on the C stack: a hook that calls dumps again
// would spend it once more on every level, and the stack runs out long
// before the recursion limit on 3.13, which has no guard of its own. One
// room serves the whole process, lent to one buffer at a time; a buffer
// made while it is out (by a hook's call, or by a thread that ran while a
// hook let it) takes a room of the same size from the heap.
//
// Past the first room, for dumpb the bytes are written straight into a
// bytes object, so that it is returned without copying the text and the
// text is never held twice; the object is cut to its length when it is
// taken. For a str result the text is only a step on the way, so it is
// written in chunks instead, the first room being the first chunk: growing starts
// a new chunk and leaves the old one as it is, where a bytes object would be
// reallocated and, more often than not, copied. A chunk ends where a writer
// asked for more room than was left, which is always between two tokens or
// before an escape, so no UTF-8 sequence is ever split between chunks.
class OutputBuffer {
 public:
  static constexpr std::size_t kFirstRoom = 4096;

  // For a bytes result (dumpb). Check ready() before writing.
  OutputBuffer() noexcept : first_(borrow_room()) {}
  // For a text that will become a str (dumps, dump): `result` keeps its
  // chunks and spans. Check ready() before writing.
  explicit OutputBuffer(StrResult& result) noexcept : str_(&result), first_(borrow_room()) { result.start_in(first_); }
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;
  ~OutputBuffer() {
    Py_XDECREF(bytes_);
    return_room(first_);
  }

  // False with MemoryError set when no first room could be had: the
  // shared one was out and the heap had none.
  bool ready() const noexcept { return first_ != nullptr; }

  // Where writing starts.
  Cursor start() noexcept { return {first_, first_ + kFirstRoom}; }

  // Returns the cursor moved into the grown buffer, with room for n bytes at
  // its position; a null position with MemoryError set when memory runs out
  // (the bytes written so far are gone then: the run is failing anyway).
  [[gnu::noinline]] Cursor grow(Cursor c, std::size_t n) noexcept;

  // Records where the writing ended; the results count up to it.
  void finish(Cursor c) noexcept {
    if (str_) {
      str_->finish(c.pos);
      return;
    }
    length_ = offset(c);
  }
  // Drops everything written, leaving the buffer as it was made: after a
  // failed run.
  void discard() noexcept;

  // dumpb's result: the bytes object itself, cut to the length written, or
  // for a text that stayed in the first room a new one of its exact size.
  // Null with the exception set on failure. Leaves the buffer empty.
  PyObject* take_bytes() noexcept {
    if (bytes_) return take_grown_bytes();
    PyObject* result = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(length_));
    if (result) copy_bytes(PyBytes_AS_STRING(result), first_, length_);
    return result;
  }

  // The str result the text goes to, or null for a bytes result.
  StrResult* str_result() const noexcept { return str_; }
  // How many bytes lie before c.
  std::size_t offset(Cursor c) const noexcept {
    if (str_) return str_->offset(c.pos);
    return static_cast<std::size_t>(c.pos - (bytes_ ? begin() : first_));
  }

 private:
  // The shared room, lent only while no other buffer has it. Under the
  // interpreter lock nothing else runs between the test and the store;
  // without it the two are one atomic exchange.
  static char* borrow_room() noexcept {
#ifdef Py_GIL_DISABLED
    if (!shared_room_lent.exchange(true, std::memory_order_acquire)) [[likely]]
      return shared_room;
#else
    if (!shared_room_lent.load(std::memory_order_relaxed)) [[likely]] {
      shared_room_lent.store(true, std::memory_order_relaxed);
      return shared_room;
    }
#endif
    return heap_room();
  }
  static void return_room(char* room) noexcept {
    if (room == shared_room) [[likely]] {
      shared_room_lent.store(false, std::memory_order_release);
      return;
    }
    PyMem_Free(room);
  }
  // A room of kFirstRoom bytes from the heap, owned by the caller; null with
  // MemoryError set.
  [[gnu::noinline]] static char* heap_room() noexcept;

  static char shared_room[kFirstRoom];
  static std::atomic<bool> shared_room_lent;

  char* begin() const noexcept { return PyBytes_AS_STRING(bytes_); }
  PyObject* take_grown_bytes() noexcept;
  Cursor grow_chunks(Cursor c, std::size_t n) noexcept;

  PyObject* bytes_ = nullptr;  // dumpb, past the first room
  std::size_t capacity_ = kFirstRoom;
  std::size_t length_ = 0;
  StrResult* str_ = nullptr;  // a str result's, else null
  char* first_;               // the shared room, or one of the heap's that the buffer owns; null if none
};

// Makes room for n bytes at c. False with MemoryError set.
[[gnu::always_inline]] inline bool reserve(OutputBuffer* out, Cursor& c, std::size_t n) noexcept {
  if (static_cast<std::size_t>(c.limit - c.pos) >= n) [[likely]]
    return true;
  c = out->grow(c, n);
  return c.pos != nullptr;
}

// Appends one byte.
[[gnu::always_inline]] inline bool put(OutputBuffer* out, Cursor& c, char byte) noexcept {
  if (!reserve(out, c, 1)) return false;
  *c.pos++ = byte;
  return true;
}

// Appends n bytes.
[[gnu::always_inline]] inline bool put_bytes(OutputBuffer* out, Cursor& c, const char* text, std::size_t n) noexcept {
  if (!reserve(out, c, n)) return false;
  if (n) std::memcpy(c.pos, text, n);
  c.pos += n;
  return true;
}

}  // namespace glimor::ser
