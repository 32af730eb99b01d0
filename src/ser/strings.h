// Strs and UTF-8 text as JSON strings: only the quotation mark, the
// backslash and the control characters are escaped; every other character
// goes out as it is, as UTF-8 in a bytes result, and in a str result as
// its str's own code units.
#pragma once

#include "core/copy.h"
#include "ser/escapes.h"
#include "ser/output_buffer.h"
#include "ser/str_layout.h"
#include "simd/plain_runs.h"
#include "simd/utf8_encode.h"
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
// kInlineShort tests a text under 16 bytes right here, for the writers of
// dict keys, most of which are that short.
template <bool kInlineShort = false>
[[gnu::always_inline]] inline bool write_escaped_str(OutputBuffer* out, Cursor& c, const char* data,
                                                     std::size_t length) noexcept {
  if (!reserve(out, c, length + 2)) return false;
  char* p = c.pos;
  *p++ = '"';
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  const bool plain =
      kInlineShort && length < 16 ? simd::copy_if_plain_short(p, bytes, length) : simd::copy_if_plain(p, bytes, length);
  if (plain) [[likely]] {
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

// A non-ASCII str without a UTF-8 form, in a text that becomes bytes,
// encoded from its own code units: asking the interpreter for the form
// instead would leave it attached to the caller's str for the rest of its
// life, more than doubling what a non-ASCII str holds. The kernel calls back for each
// character to escape, whose text comes from escapes.h. A lone surrogate
// fails with the
// interpreter's own UnicodeEncodeError, which its encoder raises (and
// which, failing, attaches nothing).
template <class Unit>
[[gnu::noinline]] Cursor write_units_as_utf8(OutputBuffer* out, Cursor c, PyObject* s, const Unit* u,
                                             std::size_t n) noexcept {
  // A long str goes a block at a time, so that the room asked for stays
  // near what the text needs.
  constexpr std::size_t kBlock = 4096;
  if (!put(out, c, '"')) return c;
  bool surrogate = false;
  while (n != 0) {
    const std::size_t take = n < kBlock ? n : kBlock;
    // Then the closing quotation mark.
    if (!reserve(out, c, simd::utf8_room(take) + 1)) return c;
    const simd::Utf8Encoded e = simd::encode_utf8(u, take, c.pos);
    surrogate |= e.surrogate;
    c.pos = e.end;
    u += take;
    n -= take;
  }
  if (surrogate) [[unlikely]] {
    Py_ssize_t ignored;
    if (!PyUnicode_AsUTF8AndSize(s, &ignored)) return {nullptr, nullptr};
  }
  *c.pos++ = '"';
  return c;
}

// Every str that is not compact ASCII: a str subclass, or a str with a
// character past ASCII. An ASCII str's characters are its UTF-8 text.
[[gnu::noinline]] inline Cursor write_other_str(OutputBuffer* out, Cursor c, PyObject* s) noexcept {
  const auto n = static_cast<std::size_t>(PyUnicode_GET_LENGTH(s));
  const void* data = PyUnicode_DATA(s);
  if (PyUnicode_IS_ASCII(s)) {
    if (!write_escaped_str(out, c, static_cast<const char*>(data), n)) return {nullptr, nullptr};
    return c;
  }
  if (out->str_result()) return write_str_span(out, c, s);
  // A UTF-8 form the str already has is copied when nothing in it needs
  // escaping: no encoding beats a copy. Text with escapes is encoded from
  // the code units all the same, from the start: the encoder writes
  // escapes from inside its vector loop, where the escape writer for bytes
  // goes from one escape to the next and takes several times as long on
  // text that has many.
  std::size_t utf8_length;
  if (const char* utf8 = existing_utf8(s, &utf8_length)) {
    if (!reserve(out, c, utf8_length + 2)) return {nullptr, nullptr};
    char* const p = c.pos + 1;
    if (simd::copy_if_plain(p, reinterpret_cast<const std::uint8_t*>(utf8), utf8_length)) {
      c.pos[0] = '"';
      p[utf8_length] = '"';
      c.pos = p + utf8_length + 1;
      return c;
    }
  }
  switch (PyUnicode_KIND(s)) {
    case PyUnicode_1BYTE_KIND: return write_units_as_utf8(out, c, s, static_cast<const Py_UCS1*>(data), n);
    case PyUnicode_2BYTE_KIND: return write_units_as_utf8(out, c, s, static_cast<const Py_UCS2*>(data), n);
    default: return write_units_as_utf8(out, c, s, static_cast<const Py_UCS4*>(data), n);
  }
}

}  // namespace detail

// Appends the str (or str subclass) s as a JSON string. Fails with the
// interpreter's UnicodeEncodeError for a lone surrogate, writing nothing.
// kInlineShort as for write_escaped_str.
template <bool kInlineShort = false>
[[gnu::always_inline]] inline bool write_str(OutputBuffer* out, Cursor& c, PyObject* s) noexcept {
  if (PyUnicode_IS_COMPACT_ASCII(s)) [[likely]] {
    // A compact ASCII string keeps its characters as ASCII bytes right after
    // the header, and those bytes are its UTF-8 form:
    // PyUnicode_AsUTF8AndSize would return this very pointer. Reading it here
    // skips a call for the most common kind of string.
    return write_escaped_str<kInlineShort>(out, c, static_cast<const char*>(PyUnicode_DATA(s)),
                                           static_cast<std::size_t>(PyUnicode_GET_LENGTH(s)));
  }
  c = detail::write_other_str(out, c, s);
  return c.pos != nullptr;
}

}  // namespace glimor::ser
