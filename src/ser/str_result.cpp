// The str result: its chunks and spans kept while the text is written, and
// the str made from them.
#include "ser/str_result.h"

#include "core/copy.h"
#include "ser/str_layout.h"
#include "ser/str_units.h"
#include "simd/ascii.h"
#include "simd/utf8_encode.h"

#include <algorithm>
#include <cstring>

namespace glimor::ser {

bool EscapeBits::grow(std::size_t n) noexcept {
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

bool StrResult::next_chunk(const char* end, char* data) noexcept {
  Parts& p = made_parts();
  Chunk& last = p.chunks.back();
  const auto length = static_cast<std::size_t>(end - last.data);
  if (!p.chunks.push(Chunk{data, 0})) {
    PyMem_Free(data);
    return false;
  }
  p.chunks[p.chunks.size() - 2].length = length;
  p.done += length;
  return true;
}

void StrResult::release() noexcept {
  // The first chunk is the buffer's room, which stays.
  Parts& p = parts();
  for (std::size_t i = 1; i < p.chunks.size(); ++i) PyMem_Free(p.chunks[i].data);
  p.chunks.truncate(1);
  p.chunks[0].length = 0;
  p.done = 0;
  for (std::size_t i = p.spans.size(); i-- > 0;) Py_DECREF(p.spans[i].str);
  p.spans.clear();
  p.escape_bits.release();
  p.widest_kind = 0;
  p.span_units = 0;
}

void StrResult::clear() noexcept {
  length_ = 0;
  raw_non_ascii_ = false;
  if (made_) release();
}

bool StrResult::add_span(std::size_t offset, PyObject* s) noexcept {
  Parts& p = made_parts();
  const auto n = static_cast<std::size_t>(PyUnicode_GET_LENGTH(s));
  if (!p.escape_bits.reserve(n / 8 + kEscapeBitsPad + 1)) return false;
  std::uint8_t* const bits = p.escape_bits.next();
  const UnitScan scan = scan_str_units(s, bits);
  // A surrogate fails here as it would in a bytes result: with the
  // interpreter's UnicodeEncodeError, which its UTF-8 encoder raises.
  Py_ssize_t ignored;
  if (scan.surrogate && !PyUnicode_AsUTF8AndSize(s, &ignored)) return false;
  const std::uint8_t* kept = nullptr;
  if (scan.extra != 0) {
    const std::size_t used = (n + 7) / 8;
    std::memset(bits + used, 0, kEscapeBitsPad);
    p.escape_bits.take(used + kEscapeBitsPad);
    kept = bits;
  }
  if (!p.spans.push(StrSpan{offset, s, scan.extra, kept})) return false;
  Py_INCREF(s);
  const int kind = PyUnicode_KIND(s);
  if (kind > p.widest_kind) p.widest_kind = kind;
  p.span_units += n + scan.extra;
  return true;
}

PyObject* StrResult::make_ascii() const noexcept {
  PyObject* result = PyUnicode_New(static_cast<Py_ssize_t>(length_), 127);
  if (result) copy_bytes(ascii_data(result), first_, length_);
  return result;
}

namespace {

// The UTF-8 text of the span's str, escaped, at d: the form the str already
// has, copied, or else the str's code units encoded, so that no form is
// made and left attached to the caller's str. Returns the end of the text.
std::uint8_t* write_span_utf8(const StrSpan& span, std::uint8_t* d, const std::uint8_t* end) noexcept {
  PyObject* const s = span.str;
  std::size_t utf8_length;
  if (const char* utf8 = existing_utf8(s, &utf8_length))
    return write_escaped_bytes(reinterpret_cast<const std::uint8_t*>(utf8), utf8_length, span.extra == 0, d, end);
  const auto n = static_cast<std::size_t>(PyUnicode_GET_LENGTH(s));
  const void* data = PyUnicode_DATA(s);
  char* const out = reinterpret_cast<char*>(d);
  simd::Utf8Encoded e;
  switch (PyUnicode_KIND(s)) {
    case PyUnicode_1BYTE_KIND: e = simd::encode_utf8(static_cast<const Py_UCS1*>(data), n, out); break;
    case PyUnicode_2BYTE_KIND: e = simd::encode_utf8(static_cast<const Py_UCS2*>(data), n, out); break;
    default: e = simd::encode_utf8(static_cast<const Py_UCS4*>(data), n, out); break;
  }
  return reinterpret_cast<std::uint8_t*>(e.end);
}

}  // namespace

char* StrResult::joined(std::size_t* n) const noexcept {
  // Made only on this rare path (a Fragment with non-ASCII bytes in a str
  // result). Each span gets the room its encoder may use, escapes included,
  // which covers the form a str already has too.
  const Parts& p = parts();
  std::size_t size = length_;
  for (std::size_t i = 0; i != p.spans.size(); ++i)
    size += simd::utf8_room(static_cast<std::size_t>(PyUnicode_GET_LENGTH(p.spans.data()[i].str)));
  auto* text = static_cast<std::uint8_t*>(PyMem_Malloc(size));
  if (!text) {
    PyErr_NoMemory();
    return nullptr;
  }
  std::uint8_t* at = text;
  std::size_t offset = 0;
  const StrSpan* span = p.spans.data();
  const StrSpan* const spans_end = span + p.spans.size();
  for (std::size_t i = 0; i != p.chunks.size(); ++i) {
    const Chunk& chunk = p.chunks.data()[i];
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(chunk.data);
    std::size_t done = 0;
    for (; span != spans_end && span->offset < offset + chunk.length; ++span) {
      const std::size_t start = span->offset - offset;
      at = std::copy(bytes + done, bytes + start, at);
      done = start;
      at = write_span_utf8(*span, at, text + size);
    }
    at = std::copy(bytes + done, bytes + chunk.length, at);
    offset += chunk.length;
  }
  *n = static_cast<std::size_t>(at - text);
  return reinterpret_cast<char*>(text);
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

PyObject* StrResult::make_wide() const noexcept {
  // Bytes that no str gave cannot be trusted to be UTF-8: the interpreter's
  // decoder judges them and raises its own UnicodeDecodeError.
  if (raw_non_ascii_) {
    if (!made_) return PyUnicode_DecodeUTF8(first_, static_cast<Py_ssize_t>(length_), nullptr);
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
  const Parts& p = parts();  // this text grew or met a non-ASCII str
  const auto characters = static_cast<Py_ssize_t>(length_ + p.span_units);
  const Py_UCS4 widest = p.widest_kind == 0                      ? 127
                         : p.widest_kind == PyUnicode_1BYTE_KIND ? 255
                         : p.widest_kind == PyUnicode_2BYTE_KIND ? 0xffff
                                                                 : 0x10ffff;
  PyObject* result = PyUnicode_New(characters, widest);
  if (!result) return nullptr;
  const StrSpan* span = p.spans.data();
  const StrSpan* const spans_end = span + p.spans.size();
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
  for (std::size_t i = 0; i != p.chunks.size(); ++i) {
    const Chunk& chunk = p.chunks.data()[i];
    const auto* text = reinterpret_cast<const unsigned char*>(chunk.data);
    switch (p.widest_kind) {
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
