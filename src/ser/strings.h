// JSON string text from UTF-8 bytes: only the quotation mark, the backslash
// and the control bytes are escaped; every other byte, multi-byte UTF-8
// sequences included, is copied as it is.
#pragma once

#include "core/copy.h"
#include "ser/escapes.h"
#include "ser/output_buffer.h"
#include "simd/plain_runs.h"
#include "simd/words.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace glimor::ser {

namespace detail {

// The rest of a string from its first byte that needs escaping, and the
// closing quotation mark: each escape, then the plain run after it copied
// up to the next byte that needs one, a vector at a time as it is scanned.
// Before each escape the cursor gets room for the rest of the bytes
// unescaped, the escape stored as a whole word and a step of copying past
// the run's end (scratch that what follows overwrites), so that nothing
// else checks capacity. Escapes of different lengths are taken alike: a
// branch on the length would mispredict in text that mixes them.
// Returns the cursor after the quotation mark, a null position on failure.
[[gnu::noinline]] inline Cursor write_escaped_rest(OutputBuffer* out, Cursor c, const std::uint8_t* s,
                                                   const std::uint8_t* end) noexcept {
  char* p = c.pos;
  do {
    const std::uint8_t ch = *s;
    c.pos = p;
    if (!reserve(out, c, 8 + simd::kCopyStep + static_cast<std::size_t>(end - s))) return c;
    p = c.pos;
    simd::store_le64(p, escapes.text[ch]);
    p += escapes.length[ch];
    ++s;
    unsigned high_bits;
    for (;;) {
      if (end - s < static_cast<std::ptrdiff_t>(simd::kCopyStep)) {
        const std::size_t run = simd::find_special(s, static_cast<std::size_t>(end - s), &high_bits);
        copy_bytes(p, reinterpret_cast<const char*>(s), run);
        p += run;
        s += run;
        break;
      }
      std::size_t plain;
      const bool whole = simd::copy_until_special(reinterpret_cast<std::uint8_t*>(p), s, &plain, &high_bits);
      p += plain;
      s += plain;
      if (!whole) break;
    }
  } while (s != end);
  *p++ = '"';
  c.pos = p;
  return c;
}

}  // namespace detail

// Appends `length` bytes of UTF-8 text at `data` as a JSON string, quotation
// marks included. Fails only when memory runs out (MemoryError raised).
[[gnu::always_inline]] inline bool write_escaped_str(OutputBuffer* out, Cursor& c, const char* data,
                                                     std::size_t length) noexcept {
  if (!reserve(out, c, length + 2)) return false;
  char* p = c.pos;
  *p++ = '"';
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  if (simd::copy_if_plain(p, bytes, length)) [[likely]] {
    p[length] = '"';
    c.pos = p + length + 1;
    return true;
  }
  // Something needs escaping: the text is written again from its start,
  // copied up to the first byte that does.
  unsigned high_bits;
  const std::size_t clean = simd::find_special(bytes, length, &high_bits);
  copy_bytes(p, data, clean);
  c.pos = p + clean;
  c = detail::write_escaped_rest(out, c, bytes + clean, bytes + length);
  return c.pos != nullptr;
}

namespace detail {

// A non-ASCII str in a text that becomes a str: only its quotation marks
// are written, and the result takes its characters from the str itself.
inline Cursor write_str_span(OutputBuffer* out, Cursor c, PyObject* s) noexcept {
  if (!reserve(out, c, 2)) return c;
  *c.pos++ = '"';
  if (!out->str_result()->add_span(out->offset(c), s)) return {nullptr, nullptr};
  *c.pos++ = '"';
  return c;
}

// Every str that is not compact ASCII: its UTF-8 form is cached in the
// object (made on first use).
[[gnu::noinline]] inline Cursor write_other_str(OutputBuffer* out, Cursor c, PyObject* s) noexcept {
  if (out->str_result() && !PyUnicode_IS_ASCII(s)) return write_str_span(out, c, s);
  Py_ssize_t length;
  const char* data = PyUnicode_AsUTF8AndSize(s, &length);
  if (!data) return {nullptr, nullptr};
  if (!write_escaped_str(out, c, data, static_cast<std::size_t>(length))) return {nullptr, nullptr};
  return c;
}

}  // namespace detail

// Appends the str (or str subclass) s as a JSON string. Fails with the
// interpreter's UnicodeEncodeError for a lone surrogate, writing nothing.
[[gnu::always_inline]] inline bool write_str(OutputBuffer* out, Cursor& c, PyObject* s) noexcept {
  if (PyUnicode_IS_COMPACT_ASCII(s)) [[likely]] {
    // A compact ASCII string keeps its characters as ASCII bytes right after
    // the header, and those bytes are its UTF-8 form:
    // PyUnicode_AsUTF8AndSize would return this very pointer. Reading it here
    // skips a call for the most common kind of string.
    return write_escaped_str(out, c, static_cast<const char*>(PyUnicode_DATA(s)),
                             static_cast<std::size_t>(PyUnicode_GET_LENGTH(s)));
  }
  c = detail::write_other_str(out, c, s);
  return c.pos != nullptr;
}

}  // namespace glimor::ser
