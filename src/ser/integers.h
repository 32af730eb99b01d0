// Python ints as exact decimal integers of any size.
#pragma once

#include "ser/number/digits.h"
#include "ser/serialize.h"

#include <climits>
#include <cstdint>

namespace glimor::ser {

// Longest machine-size text: a minus sign and 20 digits.
inline constexpr std::size_t max_machine_int_text = 21;

namespace detail {

// Beyond 63 bits the text comes from int's own repr slot, never from a
// subclass's __repr__, so an int subclass is written by its value. The
// interpreter's digit limit (sys.set_int_max_str_digits) applies there.
[[gnu::cold, gnu::noinline]] inline bool write_big_int(OutputBuffer* out, PyObject* v) noexcept {
  Ref text(PyLong_Type.tp_repr(v));
  if (!text) return false;
  Py_ssize_t length;
  const char* data = PyUnicode_AsUTF8AndSize(text.get(), &length);
  if (!data || !out->reserve(static_cast<std::size_t>(length))) return false;
  out->append_unchecked(data, static_cast<std::size_t>(length));
  return true;
}

}  // namespace detail

// Appends the decimal text of the int (or int subclass) v. Returns false with
// the interpreter's exception set when the text of a big integer fails.
inline bool write_int(OutputBuffer* out, PyObject* v) noexcept {
  long long x;
  // Values below 2^30 in magnitude are stored in one digit and read without
  // a call.
  if (PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(v))) {
    x = PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(v));
  } else {
    int overflow;
    x = PyLong_AsLongLongAndOverflow(v, &overflow);
    // |v| < 2^63 stays here; -2^63 needs 64 bits and takes the big path.
    if (overflow != 0 || x == LLONG_MIN) return detail::write_big_int(out, v);
    if (x == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      return detail::write_big_int(out, v);
    }
  }
  if (!out->reserve(max_machine_int_text)) return false;
  char* p = out->end_ptr();
  auto magnitude = static_cast<std::uint64_t>(x);
  if (x < 0) {
    *p++ = '-';
    magnitude = 0 - magnitude;
  }
  p += write_u64_digits(p, magnitude);
  out->advance(static_cast<std::size_t>(p - out->end_ptr()));
  return true;
}

}  // namespace glimor::ser
