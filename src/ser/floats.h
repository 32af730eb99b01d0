// Finite Python floats in their shortest round-trip text.
#pragma once

#include "number/float_text.h"
#include "ser/output_buffer.h"

#include <bit>
#include <cstdint>

namespace glimor::ser {

// Appends the text of d, or fails with ValueError for NaN and the infinities
// and writes nothing.
[[gnu::always_inline]] inline bool write_float(OutputBuffer* out, Cursor& c, double d) noexcept {
  constexpr std::uint64_t exponent_mask = 0x7ff0000000000000ULL;
  if ((std::bit_cast<std::uint64_t>(d) & exponent_mask) == exponent_mask) [[unlikely]] {
    PyErr_SetString(PyExc_ValueError, "non-finite floating point number");
    return false;
  }
  // With room for the longest text already there, format in place: nothing
  // is reserved either way, so the buffer grows exactly as if the text had
  // been built aside and then copied.
  if (static_cast<std::size_t>(c.limit - c.pos) >= number::max_float_text) [[likely]] {
    c.pos += number::format_double(c.pos, d);
    return true;
  }
  char scratch[number::max_float_text];
  const std::size_t length = number::format_double(scratch, d);
  return put_bytes(out, c, scratch, length);
}

}  // namespace glimor::ser
