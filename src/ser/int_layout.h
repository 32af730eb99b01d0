// What the serializer reads of an int in place instead of asking the
// interpreter: its count of base-2^30 digits, its sign, and the digits,
// least significant first. The layout is the interpreter's own
// (cpython/longintrepr.h: the digit count above the low
// _PyLong_NON_SIZE_BITS bits of lv_tag, the sign in the lowest two). The
// public PyLong_Export gives the same facts through two calls per int,
// which makes dumps of 64-bit ints half again as slow; the native test
// int_layout checks these readers against the interpreter's private
// accessors instead.
#pragma once

#include "core/private_layouts.h"
#include "core/py.h"

#include <cstdint>

namespace glimor::ser::int_layout {

// The sign bits of lv_tag for a negative value (a positive one has 0, zero 1).
inline constexpr std::uintptr_t kNegative = 2;

inline std::uintptr_t digit_count(const PyLongObject* l) noexcept {
  return l->long_value.lv_tag >> _PyLong_NON_SIZE_BITS;
}

inline bool is_negative(const PyLongObject* l) noexcept {
  return (l->long_value.lv_tag & _PyLong_SIGN_MASK) == kNegative;
}

inline const digit* digits(const PyLongObject* l) noexcept { return l->long_value.ob_digit; }

}  // namespace glimor::ser::int_layout
