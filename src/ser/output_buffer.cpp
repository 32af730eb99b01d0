// The output buffer: growing it, and the bytes result.
#include "ser/output_buffer.h"

#include <cstring>

namespace glimor::ser {

char OutputBuffer::shared_room[kFirstRoom];
std::atomic<bool> OutputBuffer::shared_room_lent{false};

char* OutputBuffer::heap_room() noexcept {
  char* room = static_cast<char*>(PyMem_Malloc(kFirstRoom));
  if (!room) PyErr_NoMemory();
  return room;
}

Cursor OutputBuffer::grow(Cursor c, std::size_t n) noexcept {
  if (str_) return grow_chunks(c, n);
  const std::size_t length = offset(c);
  // A bytes object holds at most PY_SSIZE_T_MAX bytes, header included.
  constexpr std::size_t most = static_cast<std::size_t>(PY_SSIZE_T_MAX) / 2;
  // GCOVR_EXCL_START: no value asks for room near a quarter of the address space
  if (n > most - length) {
    PyErr_NoMemory();
    discard();
    return {nullptr, nullptr};
  }
  // GCOVR_EXCL_STOP
  std::size_t want = capacity_ * 2;
  if (want < length + n) want = length + n;
  if (want > most) want = length + n;
  if (!bytes_) {
    bytes_ = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(want));
    if (bytes_) std::memcpy(begin(), first_, length);
  } else if (_PyBytes_Resize(&bytes_, static_cast<Py_ssize_t>(want)) < 0) {
    bytes_ = nullptr;  // released by the failed resize
  }
  if (!bytes_) {
    discard();
    return {nullptr, nullptr};
  }
  capacity_ = want;
  return {begin() + length, begin() + want};
}

Cursor OutputBuffer::grow_chunks(Cursor c, std::size_t n) noexcept {
  // The text as a whole must still fit a str's length.
  constexpr std::size_t most = static_cast<std::size_t>(PY_SSIZE_T_MAX) / 4;
  const std::size_t length = offset(c);
  // GCOVR_EXCL_START: no value asks for room near a quarter of the address space
  if (n > most - length) {
    PyErr_NoMemory();
    discard();
    return {nullptr, nullptr};
  }
  // GCOVR_EXCL_STOP
  std::size_t want = capacity_ * 2;
  if (want < n) want = n;
  if (want > most) want = n;
  char* data = static_cast<char*>(PyMem_Malloc(want));
  if (!data) PyErr_NoMemory();
  if (!data || !str_->next_chunk(c.pos, data)) {
    discard();
    return {nullptr, nullptr};
  }
  capacity_ = want;
  return {data, data + want};
}

void OutputBuffer::discard() noexcept {
  Py_CLEAR(bytes_);
  capacity_ = kFirstRoom;
  length_ = 0;
  if (str_) str_->clear();
}

PyObject* OutputBuffer::take_grown_bytes() noexcept {
  // Giving back what the last growth over-allocated keeps the result no
  // larger than the text; the allocator shrinks in place.
  if (length_ != capacity_ && _PyBytes_Resize(&bytes_, static_cast<Py_ssize_t>(length_)) < 0) {
    bytes_ = nullptr;
    return nullptr;
  }
  PyObject* result = bytes_;
  bytes_ = nullptr;
  capacity_ = kFirstRoom;
  length_ = 0;
  return result;
}

}  // namespace glimor::ser
