// The output buffer: growing it, and turning what was written into the
// bytes or str result.
#include "ser/output_buffer.h"

#include "ser/unit_escape.h"
#include "simd/ascii.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace glimor::ser {

Cursor OutputBuffer::grow(Cursor c, std::size_t n) noexcept {
  if (str_) return grow_chunks(c, n);
  const std::size_t length = offset(c);
  // A bytes object holds at most PY_SSIZE_T_MAX bytes, header included.
  constexpr std::size_t most = static_cast<std::size_t>(PY_SSIZE_T_MAX) / 2;
  if (n > most - length) {
    PyErr_NoMemory();
    discard();
    return {nullptr, nullptr};
  }
  std::size_t want = capacity_ * 2;
  if (want < length + n) want = length + n;
  if (want > most) want = length + n;
  if (!bytes_) {
    bytes_ = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(want));
    if (bytes_) std::memcpy(begin(), inline_, length);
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
  if (n > most - length) {
    PyErr_NoMemory();
    discard();
    return {nullptr, nullptr};
  }
  StrParts& parts = str_parts();
  std::size_t want = capacity_ * 2;
  if (want < n) want = n;
  if (want > most) want = n;
  char* data = static_cast<char*>(PyMem_Malloc(want));
  if (!data || !parts.chunks.push(Chunk{data, 0})) {
    PyMem_Free(data);
    if (!PyErr_Occurred()) PyErr_NoMemory();
    discard();
    return {nullptr, nullptr};
  }
  Chunk& previous = parts.chunks[parts.chunks.size() - 2];
  previous.length = static_cast<std::size_t>(c.pos - previous.data);
  parts.done += previous.length;
  capacity_ = want;
  return {data, data + want};
}

void OutputBuffer::release_chunks() noexcept {
  // The first chunk is the inline room, which stays.
  StrParts& parts = str_->get();
  for (std::size_t i = 1; i < parts.chunks.size(); ++i) PyMem_Free(parts.chunks[i].data);
  parts.chunks.truncate(1);
  parts.chunks[0].length = 0;
  parts.done = 0;
}

char* OutputBuffer::joined(std::size_t* n) const noexcept {
  // The spans' UTF-8 forms: made only on this rare path (a Fragment with
  // non-ASCII bytes in a str result), and cached by the strs themselves.
  const StrParts& parts = str_->get();
  std::size_t size = length_;
  for (std::size_t i = 0; i != parts.spans.size(); ++i) {
    Py_ssize_t bytes;
    if (!PyUnicode_AsUTF8AndSize(parts.spans.data()[i].str, &bytes)) return nullptr;
    size += static_cast<std::size_t>(bytes) + parts.spans.data()[i].extra;
  }
  auto* text = static_cast<std::uint8_t*>(PyMem_Malloc(size ? size : 1));
  if (!text) {
    PyErr_NoMemory();
    return nullptr;
  }
  std::uint8_t* at = text;
  std::size_t offset = 0;
  const StrSpan* span = parts.spans.data();
  const StrSpan* const spans_end = span + parts.spans.size();
  for (std::size_t i = 0; i != parts.chunks.size(); ++i) {
    const Chunk& chunk = parts.chunks.data()[i];
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(chunk.data);
    std::size_t done = 0;
    for (; span != spans_end && span->offset < offset + chunk.length; ++span) {
      const std::size_t start = span->offset - offset;
      at = std::copy(bytes + done, bytes + start, at);
      done = start;
      Py_ssize_t utf8_length;
      const char* utf8 = PyUnicode_AsUTF8AndSize(span->str, &utf8_length);
      // The escapes concern ASCII characters alone, each of them one byte.
      at = write_escaped_bytes(reinterpret_cast<const std::uint8_t*>(utf8), static_cast<std::size_t>(utf8_length),
                               span->extra == 0, at, text + size);
    }
    at = std::copy(bytes + done, bytes + chunk.length, at);
    offset += chunk.length;
  }
  *n = size;
  return reinterpret_cast<char*>(text);
}

void OutputBuffer::discard() noexcept {
  Py_CLEAR(bytes_);
  capacity_ = kInline;
  length_ = 0;
  raw_non_ascii_ = false;
  if (has_parts()) {
    release_chunks();
    release_spans();
    StrParts& parts = str_->get();
    parts.escape_bits.release();
    parts.widest_kind = 0;
    parts.span_units = 0;
  }
}

void OutputBuffer::release_spans() noexcept {
  StrParts& parts = str_->get();
  for (std::size_t i = parts.spans.size(); i-- > 0;) Py_DECREF(parts.spans[i].str);
  parts.spans.clear();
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
  capacity_ = kInline;
  length_ = 0;
  return result;
}

namespace {

// Fills the str's code units from the text of one chunk, which starts at
// `offset` in the whole text: the text widened (it is all ASCII: every
// non-ASCII str is a span, and a Fragment's non-ASCII bytes send the whole
// text to the interpreter's decoder instead), and at each span the str's
// own characters, escaped. `span` is the first span not yet used. Returns
// the end of the units written.
template <class T>
T* fill_units(const unsigned char* text, std::size_t n, std::size_t offset, const StrSpan*& span,
              const StrSpan* spans_end, T* dst, const T* end) noexcept {
  std::size_t at = 0;
  for (; span != spans_end && span->offset < offset + n; ++span) {
    const std::size_t start = span->offset - offset;
    dst = simd::widen_bytes(text + at, start - at, dst);
    dst = write_escaped_str_units(span->str, span->bits, dst, end);
    at = start;
  }
  return simd::widen_bytes(text + at, n - at, dst);
}

}  // namespace

PyObject* OutputBuffer::make_wide_str() const noexcept {
  // Bytes that no str gave cannot be trusted to be UTF-8: the interpreter's
  // decoder judges them and raises its own UnicodeDecodeError.
  if (raw_non_ascii_) {
    if (!has_parts()) return PyUnicode_DecodeUTF8(inline_, static_cast<Py_ssize_t>(length_), nullptr);
    std::size_t n;
    char* text = joined(&n);
    if (!text) return nullptr;
    PyObject* result = PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(n), nullptr);
    PyMem_Free(text);
    return result;
  }
  // Otherwise everything but the spans is ASCII, and the spans' strs tell
  // the widest character kind: the result is made at its final size and
  // kind and filled directly, where the decoder would validate, and widen
  // what it has when it meets a wider character.
  const StrParts& parts = str_->get();  // this text grew or met a non-ASCII str
  const auto characters = static_cast<Py_ssize_t>(length_ + parts.span_units);
  const Py_UCS4 widest = parts.widest_kind == 0                      ? 127
                         : parts.widest_kind == PyUnicode_1BYTE_KIND ? 255
                         : parts.widest_kind == PyUnicode_2BYTE_KIND ? 0xffff
                                                                     : 0x10ffff;
  PyObject* result = PyUnicode_New(characters, widest);
  if (!result) return nullptr;
  const StrSpan* span = parts.spans.data();
  const StrSpan* const spans_end = span + parts.spans.size();
  void* const data = PyUnicode_DATA(result);
  auto* ucs1 = static_cast<Py_UCS1*>(data);
  auto* ucs2 = static_cast<Py_UCS2*>(data);
  auto* ucs4 = static_cast<Py_UCS4*>(data);
  // Where the room ends: the escape writer stores past what it has written
  // while there is room to.
  const Py_UCS1* const ucs1_end = ucs1 + characters;
  const Py_UCS2* const ucs2_end = ucs2 + characters;
  const Py_UCS4* const ucs4_end = ucs4 + characters;
  std::size_t offset = 0;
  for (std::size_t i = 0; i != parts.chunks.size(); ++i) {
    const Chunk& chunk = parts.chunks.data()[i];
    const auto* text = reinterpret_cast<const unsigned char*>(chunk.data);
    switch (parts.widest_kind) {
      case 0:  // all ASCII, in more than one chunk
      case PyUnicode_1BYTE_KIND: ucs1 = fill_units(text, chunk.length, offset, span, spans_end, ucs1, ucs1_end); break;
      case PyUnicode_2BYTE_KIND: ucs2 = fill_units(text, chunk.length, offset, span, spans_end, ucs2, ucs2_end); break;
      default: ucs4 = fill_units(text, chunk.length, offset, span, spans_end, ucs4, ucs4_end); break;
    }
    offset += chunk.length;
  }
  return result;
}

}  // namespace glimor::ser
