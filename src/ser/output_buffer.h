// Where the serializer writes: the output buffer, the cursor the writers
// keep in registers, and the bytes or str result made from it.
#pragma once

#include "core/copy.h"
#include "core/growable.h"
#include "core/py.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace glimor::ser {

// Where the next output byte goes, and the end of the room allocated for it.
// The writers keep it in locals and pass it by value: a byte stored through a
// char pointer may alias any object whose address has been taken, so a
// cursor kept in the buffer object would be reloaded after every byte.
struct Cursor {
  char* pos;
  char* limit;
};

// A non-ASCII str in a text that becomes a str: its place in the output,
// where only its quotation marks were written, the str itself (a strong
// reference), and whether it has anything to escape. The result takes its
// characters from the str's own code units, so they are never encoded to
// UTF-8 and decoded again.
struct StrSpan {
  std::size_t offset;  // of the byte after the opening quotation mark
  PyObject* str;
  std::size_t extra;         // units its escapes add to its length
  const std::uint8_t* bits;  // its units to escape, in StrParts::escape_bits, when extra != 0
};

// The spans' escape bits, in pieces that never move once written: growing
// starts a new piece (twice the last, or what is asked) instead of moving
// the bits that spans point to, and copies nothing. The first piece is
// inline, as a small document's strs need no more.
class EscapeBits {
 public:
  EscapeBits() noexcept = default;
  EscapeBits(const EscapeBits&) = delete;
  EscapeBits& operator=(const EscapeBits&) = delete;
  ~EscapeBits() { release(); }

  // Room for n bytes at next(). False with MemoryError set.
  bool reserve(std::size_t n) noexcept {
    if (static_cast<std::size_t>(end_ - at_) >= n) [[likely]]
      return true;
    return grow(n);
  }
  std::uint8_t* next() const noexcept { return at_; }
  // Keeps the next n bytes as written.
  void take(std::size_t n) noexcept { at_ += n; }
  void release() noexcept {
    for (std::size_t i = 0; i != pieces_.size(); ++i) PyMem_Free(pieces_[i]);
    pieces_.clear();
    at_ = inline_;
    end_ = inline_ + kInline;
    last_ = kInline;
  }

 private:
  bool grow(std::size_t n) noexcept {
    const std::size_t want = last_ * 2 > n ? last_ * 2 : n;
    auto* piece = static_cast<std::uint8_t*>(PyMem_Malloc(want));
    if (!piece || !pieces_.push(piece)) {
      PyMem_Free(piece);
      if (!PyErr_Occurred()) PyErr_NoMemory();
      return false;
    }
    last_ = want;
    at_ = piece;
    end_ = piece + want;
    return true;
  }

  static constexpr std::size_t kInline = 256;
  Growable<std::uint8_t*, 16, 8> pieces_;
  std::uint8_t* at_ = inline_;
  std::uint8_t* end_ = inline_ + kInline;
  std::size_t last_ = kInline;
  std::uint8_t inline_[kInline];
};

// A piece of the text of a str result.
struct Chunk {
  char* data;
  std::size_t length;  // set when the next chunk starts, or by finish()
};

// What an output becoming a str keeps beyond the bytes: the text in chunks
// and the non-ASCII strs as spans. Its room is the caller's, beside the
// buffer (and before it, so that it outlives it), and only for a str result:
// a bytes result pays nothing for it. The buffer makes it there when the
// text first grows past the inline room or meets a non-ASCII str; a text
// that does neither, most of them, never pays for it either.
struct StrParts {
  Growable<Chunk, 16, 8> chunks;  // the buffer's inline room first
  std::size_t done = 0;           // the bytes in every chunk but the last
  int widest_kind = 0;            // of the spans: 0 with none, else as PyUnicode_KIND
  std::size_t span_units = 0;     // the characters of the spans, escapes included
  Growable<StrSpan, 64, 16> spans;
  // For each span with escapes, the scan's bit for every unit, and eight
  // clear bytes after them, so that a block's bits are read whole even
  // past its str's end.
  EscapeBits escape_bits;
};

// Room for a StrParts that is made there only when first needed. Unlike
// std::optional, which clears its room, creating the room costs one store.
class StrPartsRoom {
 public:
  StrPartsRoom() noexcept = default;
  StrPartsRoom(const StrPartsRoom&) = delete;
  StrPartsRoom& operator=(const StrPartsRoom&) = delete;
  ~StrPartsRoom() {
    if (made_) get().~StrParts();
  }

  bool made() const noexcept { return made_; }
  StrParts& make() noexcept {
    made_ = true;
    return *new (room_) StrParts;
  }
  StrParts& get() noexcept { return *std::launder(reinterpret_cast<StrParts*>(room_)); }
  const StrParts& get() const noexcept { return *std::launder(reinterpret_cast<const StrParts*>(room_)); }

 private:
  alignas(StrParts) unsigned char room_[sizeof(StrParts)];
  bool made_ = false;
};

// The serializer's output. Writing starts in kInline bytes inside the
// buffer itself, which lives on the C stack of the call: most documents are
// small, and their text then costs one allocation, the result's, made at
// its exact size. Growing makes room for n more bytes with a capacity of
// max(2 * capacity, length + n).
//
// Past the inline room, for dumpb the bytes are written straight into a
// bytes object, so that it is returned without copying the text and the
// text is never held twice; the object is cut to its length when it is
// taken. For a str result the text is only a step on the way, so it is
// written in chunks instead, the inline room being the first: growing starts
// a new chunk and leaves the old one as it is, where a bytes object would be
// reallocated and, more often than not, copied. A chunk ends where a writer
// asked for more room than was left, which is always between two tokens or
// before an escape, so no UTF-8 sequence is ever split between chunks.
class OutputBuffer {
 public:
  static constexpr std::size_t kInline = 4096;
  // Clear bytes after each str's escape bits: a block of 64 units reads
  // eight bytes of bits.
  static constexpr std::size_t kEscapeBitsPad = 8;

  // For a bytes result (dumpb).
  OutputBuffer() noexcept = default;
  // For a text that will become a str (dumps, dump), its chunks and spans
  // kept in `parts` once it has any.
  explicit OutputBuffer(StrPartsRoom& parts) noexcept : str_(&parts) {}
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;
  ~OutputBuffer() {
    Py_XDECREF(bytes_);
    if (has_parts()) release_str_parts();
  }

  // Where writing starts.
  Cursor start() noexcept { return {inline_, inline_ + kInline}; }

  // Returns the cursor moved into the grown buffer, with room for n bytes at
  // its position; a null position with MemoryError set when memory runs out
  // (the bytes written so far are gone then: the run is failing anyway).
  [[gnu::noinline]] Cursor grow(Cursor c, std::size_t n) noexcept;

  // Records where the writing ended; the results count up to it.
  void finish(Cursor c) noexcept {
    length_ = offset(c);
    if (has_parts()) str_->get().chunks.back().length = static_cast<std::size_t>(c.pos - chunk_begin());
  }
  // Drops everything written, leaving the buffer as it was made: after a
  // failed run, or when the first value, partly written, turns out to need
  // writing again from the start.
  void discard() noexcept;

  // dumpb's result: the bytes object itself, cut to the length written, or
  // for a text that stayed in the inline room a new one of its exact size.
  // Null with the exception set on failure. Leaves the buffer empty.
  PyObject* take_bytes() noexcept {
    if (bytes_) return take_grown_bytes();
    PyObject* result = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(length_));
    if (result) copy_bytes(PyBytes_AS_STRING(result), inline_, length_);
    return result;
  }
  // dumps' result: the text as a str. The interpreter's UnicodeDecodeError
  // when a Fragment contributed bytes that are not UTF-8. The buffer keeps
  // its bytes.
  PyObject* make_str() const noexcept {
    // Most texts are ASCII and fit the inline room: one copy, no dispatch.
    if (!raw_non_ascii_ && !str_->made()) [[likely]] {
      PyObject* result = PyUnicode_New(static_cast<Py_ssize_t>(length_), 127);
      if (result) copy_bytes(ascii_data(result), inline_, length_);
      return result;
    }
    return make_wide_str();
  }

  // Notes that a Fragment brought a non-ASCII byte: the str result then
  // needs the interpreter's decoder, which judges whether it is UTF-8.
  void note_raw_non_ascii() noexcept { raw_non_ascii_ = true; }

  bool keeps_spans() const noexcept { return str_ != nullptr; }
  // How many bytes lie before c.
  std::size_t offset(Cursor c) const noexcept {
    if (has_parts()) return str_->get().done + static_cast<std::size_t>(c.pos - chunk_begin());
    return static_cast<std::size_t>(c.pos - (bytes_ ? begin() : inline_));
  }
  // Room for the escape bits of a str of n units, as scan_str_units
  // writes them: the bits are kept by add_span. Null with MemoryError set.
  std::uint8_t* escape_bits_room(std::size_t n) noexcept {
    EscapeBits& bits = str_parts().escape_bits;
    return bits.reserve(n / 8 + kEscapeBitsPad + 1) ? bits.next() : nullptr;
  }
  // Places the non-ASCII str s (borrowed) at `offset`, between its
  // quotation marks; its escapes add `extra` units, and when there are
  // any, escape_bits_room holds the bits of its units to escape. False
  // with MemoryError set.
  bool add_span(std::size_t offset, PyObject* s, std::size_t extra) noexcept {
    StrParts& parts = str_parts();
    const auto n = static_cast<std::size_t>(PyUnicode_GET_LENGTH(s));
    std::uint8_t* bits = nullptr;
    if (extra != 0) {
      bits = parts.escape_bits.next();
      const std::size_t used = (n + 7) / 8;
      std::memset(bits + used, 0, kEscapeBitsPad);
      parts.escape_bits.take(used + kEscapeBitsPad);
    }
    if (!parts.spans.push(StrSpan{offset, s, extra, bits})) return false;
    Py_INCREF(s);
    const int kind = PyUnicode_KIND(s);
    if (kind > parts.widest_kind) parts.widest_kind = kind;
    parts.span_units += n + extra;
    return true;
  }

 private:
  char* begin() const noexcept { return PyBytes_AS_STRING(bytes_); }
  bool has_parts() const noexcept { return str_ && str_->made(); }
  // The str result's parts, made on first use with the inline room as their
  // first chunk.
  StrParts& str_parts() noexcept {
    if (!str_->made()) [[unlikely]]
      str_->make().chunks.push_unchecked(Chunk{inline_, 0});  // the chunks' own inline room holds it
    return str_->get();
  }
  char* chunk_begin() const noexcept {
    const StrParts& parts = str_->get();
    return parts.chunks.data()[parts.chunks.size() - 1].data;
  }
  PyObject* take_grown_bytes() noexcept;
  PyObject* make_wide_str() const noexcept;
  Cursor grow_chunks(Cursor c, std::size_t n) noexcept;
  // The whole text in one piece, the spans written in as escaped UTF-8, for
  // the interpreter's decoder; *n is its length. Null with the exception
  // set; the caller frees it with PyMem_Free.
  char* joined(std::size_t* n) const noexcept;
  void release_chunks() noexcept;
  void release_spans() noexcept;
  void release_str_parts() noexcept {
    if (str_->get().chunks.size() > 1) release_chunks();
    if (!str_->get().spans.empty()) release_spans();
  }

  PyObject* bytes_ = nullptr;  // dumpb, past the inline room
  std::size_t capacity_ = kInline;
  std::size_t length_ = 0;
  StrPartsRoom* str_ = nullptr;  // a str result's, else null
  bool raw_non_ascii_ = false;
  char inline_[kInline];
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
