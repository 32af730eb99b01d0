// The str result of dumps and dump: what the text keeps beyond its bytes
// (the chunks it was written in, and every non-ASCII str as a span of its
// own code units), and the making of the str from them. The output buffer
// grows the room and tells where each chunk ends; everything else about a
// str result is here.
#pragma once

#include "core/growable.h"
#include "core/py.h"

#include <cstddef>
#include <cstdint>
#include <new>

namespace glimor::ser {

// A non-ASCII str in the text: its place, where only its quotation marks
// were written, the str itself (a strong reference), and whether it has
// anything to escape. The result takes its characters from the str's own
// code units, so they are never encoded to UTF-8 and decoded again.
struct StrSpan {
  std::size_t offset;  // of the byte after the opening quotation mark
  PyObject* str;
  std::size_t extra;         // units its escapes add to its length
  const std::uint8_t* bits;  // its units to escape, in EscapeBits, when extra != 0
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
  bool grow(std::size_t n) noexcept;

  static constexpr std::size_t kInline = 256;
  Growable<std::uint8_t*, 16, 8> pieces_;
  std::uint8_t* at_ = inline_;
  std::uint8_t* end_ = inline_ + kInline;
  std::size_t last_ = kInline;
  std::uint8_t inline_[kInline];
};

// The text of a str result in one piece of UTF-8, for the rare result that
// the interpreter's decoder must judge (StrResult::joined).
using JoinedText = Growable<char, 4096>;

// A piece of the text.
struct Chunk {
  char* data;
  std::size_t length;  // set when the next chunk starts, or by finish()
};

// The str result. Its first chunk is the output buffer's inline room; the
// chunks, spans and bits are made only when the text first grows past that
// room or meets a non-ASCII str, and a text that does neither, most of
// them, pays one store for all of it. It lives beside the buffer (and is
// made before it, so that it outlives it).
class StrResult {
 public:
  // Clear bytes after each str's escape bits: a block of 64 units reads
  // eight bytes of bits.
  static constexpr std::size_t kEscapeBitsPad = 8;

  StrResult() noexcept = default;
  StrResult(const StrResult&) = delete;
  StrResult& operator=(const StrResult&) = delete;
  ~StrResult() {
    if (made_) {
      release();
      parts().~Parts();
    }
  }

  // The room the text starts in, its first chunk; set by the buffer.
  void start_in(char* first) noexcept { first_ = first; }

  // How many bytes of text lie before pos, in the chunk written last.
  std::size_t offset(const char* pos) const noexcept {
    if (made_) return parts().done + static_cast<std::size_t>(pos - last_chunk());
    return static_cast<std::size_t>(pos - first_);
  }
  // The chunk written last ends at `end`, and the text goes on in `data`,
  // which the result owns from now on (and frees, when this fails). False
  // with MemoryError set.
  bool next_chunk(const char* end, char* data) noexcept;
  // The text ends at `end`, in the chunk written last.
  void finish(const char* end) noexcept {
    length_ = offset(end);
    if (made_) parts().chunks.back().length = length_ - parts().done;
  }
  // Drops everything, as after a failed run.
  void clear() noexcept;

  // Notes that a Fragment brought a non-ASCII byte: the result then needs
  // the interpreter's decoder, which judges whether it is UTF-8.
  void note_raw_non_ascii() noexcept { raw_non_ascii_ = true; }

  // Takes the non-ASCII str s (borrowed) as a span at `offset`, between its
  // quotation marks. False with the exception set: MemoryError, or the
  // interpreter's UnicodeEncodeError for a lone surrogate, as a bytes
  // result would raise.
  bool add_span(std::size_t offset, PyObject* s) noexcept;

  // The text as a str: the interpreter's UnicodeDecodeError when a Fragment
  // contributed bytes that are not UTF-8. Null with the exception set.
  PyObject* make() const noexcept {
    // Most texts are ASCII and fit the first room: one copy, no dispatch.
    if (!raw_non_ascii_ && !made_) [[likely]]
      return make_ascii();
    return make_wide();
  }

 private:
  struct Parts {
    Growable<Chunk, 16, 8> chunks;  // the first room first
    std::size_t done = 0;           // the bytes in every chunk but the last
    int widest_kind = 0;            // of the spans: 0 with none, else as PyUnicode_KIND
    std::size_t span_units = 0;     // the characters of the spans, escapes included
    Growable<StrSpan, 64, 16> spans;
    // For each span with escapes, the scan's bit for every unit, and
    // kEscapeBitsPad clear bytes after them, so that a block's bits are
    // read whole even past its str's end.
    EscapeBits escape_bits;
  };

  Parts& parts() noexcept { return *std::launder(reinterpret_cast<Parts*>(room_)); }
  const Parts& parts() const noexcept { return *std::launder(reinterpret_cast<const Parts*>(room_)); }
  // The parts, made on first use with the first room as their first chunk.
  Parts& made_parts() noexcept {
    if (!made_) [[unlikely]] {
      made_ = true;
      new (room_) Parts;
      parts().chunks.push_unchecked(Chunk{first_, 0});  // the chunks' own inline room holds it
    }
    return parts();
  }
  const char* last_chunk() const noexcept { return parts().chunks.data()[parts().chunks.size() - 1].data; }
  PyObject* make_ascii() const noexcept;
  PyObject* make_wide() const noexcept;
  // The whole text in one piece at the end of `text`, the spans written in
  // as escaped UTF-8, for the interpreter's decoder. False with MemoryError
  // set.
  bool joined(JoinedText& text) const noexcept;
  void release() noexcept;

  char* first_ = nullptr;
  std::size_t length_ = 0;
  bool raw_non_ascii_ = false;
  bool made_ = false;
  alignas(Parts) unsigned char room_[sizeof(Parts)];
};

}  // namespace glimor::ser
