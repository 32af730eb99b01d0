// Python ints as exact decimal integers of any size.
#pragma once

#include "number/digits.h"
#include "ser/int_layout.h"
#include "ser/output_buffer.h"

#include <climits>
#include <cstdint>

namespace glimor::ser {

// Longest machine-size text: a minus sign and 20 digits.
inline constexpr std::size_t max_machine_int_text = 21;

namespace detail {

// Beyond 63 bits the text comes from int's own repr slot, never from a
// subclass's __repr__, so an int subclass is written by its value. The
// interpreter's digit limit (sys.set_int_max_str_digits) applies there.
[[gnu::cold, gnu::noinline]] inline Cursor write_big_int(OutputBuffer* out, Cursor c, PyObject* v) noexcept {
  Ref text(PyLong_Type.tp_repr(v));
  if (!text) return {nullptr, nullptr};
  Py_ssize_t length;
  const char* data = PyUnicode_AsUTF8AndSize(text.get(), &length);
  if (!data || !put_bytes(out, c, data, static_cast<std::size_t>(length))) return {nullptr, nullptr};
  return c;
}

// Appends x in decimal; false (with the cursor dropped) when no room can be had.
[[gnu::always_inline]] inline bool write_machine_int(OutputBuffer* out, Cursor& c, long long x) noexcept {
  if (!reserve(out, c, max_machine_int_text)) return false;
  char* p = c.pos;
  auto magnitude = static_cast<std::uint64_t>(x);
  if (x < 0) {
    *p++ = '-';
    magnitude = 0 - magnitude;
  }
  c.pos = p + number::write_u64_digits(p, magnitude);
  return true;
}

// Ints of more than one internal digit. Those of up to 64 bits are read from
// their digits and written like machine integers; the text of the rest
// comes from the big path. Both give the same decimal text, so where the
// line falls does not show.
[[gnu::noinline]] inline Cursor write_wide_int(OutputBuffer* out, Cursor c, PyObject* v) noexcept {
#if GLIMOR_INT_DIGITS
  const auto* l = reinterpret_cast<const PyLongObject*>(v);
  const std::uintptr_t digits = int_layout::digit_count(l);
  const digit* d = int_layout::digits(l);
  // Three digits hold up to 90 bits; 64 of them fit when the top digit is
  // below 2^4.
  if (digits == 2 || (digits == 3 && d[2] < 16)) {
    std::uint64_t magnitude = std::uint64_t{d[0]} | (std::uint64_t{d[1]} << 30);
    if (digits == 3) magnitude |= std::uint64_t{d[2]} << 60;
    // Read before a byte is stored: a store through char* may alias the int
    // and would have the tag read again.
    const bool negative = int_layout::is_negative(l);
    if (!reserve(out, c, max_machine_int_text)) return {nullptr, nullptr};
    char* p = c.pos;
    *p = '-';
    p += negative;
    c.pos = p + number::write_u64_digits(p, magnitude);
    return c;
  }
  return write_big_int(out, c, v);
#else
  int overflow;
  const long long x = PyLong_AsLongLongAndOverflow(v, &overflow);
  // |v| < 2^63 stays here; -2^63 needs 64 bits and takes the big path.
  if (overflow != 0 || x == LLONG_MIN) return write_big_int(out, c, v);
  if (x == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return write_big_int(out, c, v);
  }
  write_machine_int(out, c, x);
  return c;
#endif
}

}  // namespace detail

// Appends the decimal text of the int (or int subclass) v. Returns false with
// the interpreter's exception set when the text of a big integer fails.
[[gnu::always_inline]] inline bool write_int(OutputBuffer* out, Cursor& c, PyObject* v) noexcept {
  auto* const l = reinterpret_cast<PyLongObject*>(v);
  // Values below 2^30 in magnitude are stored in one digit and read without
  // a call; they need at most 11 bytes, though 21 are reserved as for every
  // machine-size integer.
  if (!PyUnstable_Long_IsCompact(l)) [[unlikely]] {
    c = detail::write_wide_int(out, c, v);
    return c.pos != nullptr;
  }
  return detail::write_machine_int(out, c, PyUnstable_Long_CompactValue(l));
}

}  // namespace glimor::ser
