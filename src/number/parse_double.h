#pragma once

#include "number/decimal_scan.h"
#include "number/eisel_lemire.h"
#include "number/exact_rounding.h"
#include "number/fast_path.h"

#include <cstdint>
#include <cstring>

namespace glimor::number {

// Converts the JSON number text [first, last) to the nearest IEEE 754 double,
// ties to even, exactly for any number of digits. The text has already been
// validated by the grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
// with a fraction or an exponent (but accept plain integers too).
// Returns false when the result overflows to infinity (the caller reports
// "invalid number"); underflow yields a subnormal or a zero that keeps the sign.
//
// convert_decimal takes the text already split by scan_decimal (or by a
// caller that gathered the same fields while checking the grammar).
//
// Stages, cheapest first: one exact floating-point operation when the digits
// and the power of ten are both exact doubles; the 128-bit power-of-five
// approximation, which settles all but inputs within a hair of a midpoint
// between two doubles; and an exact big-integer comparison with that
// midpoint for the rest.
[[gnu::always_inline]] inline bool convert_decimal(const DecimalScan& s, double* out) noexcept {
  const std::uint64_t sign = s.negative ? std::uint64_t{1} << 63 : 0;

  std::uint64_t bits;
  if (s.significand == 0) {
    // Only all-zero digits leave the significand at zero, whatever the
    // exponent says.
    bits = 0;
  } else if (!s.truncated && fast_path(s.significand, s.exponent, out)) {
    if (s.negative) *out = -*out;
    return true;
  } else if (s.exponent < kMinDecimalExponent) {
    // Below 10^19 * 10^-343 = 10^-324, under half the smallest subnormal.
    bits = 0;
  } else if (s.exponent > kMaxDecimalExponent) {
    // At least 10^309.
    bits = kInfinityBits;
  } else {
    ApproxRounding r = eisel_lemire(s.significand, s.exponent);
    if (s.truncated && r.decided && r.bits < kInfinityBits) {
      // The value lies in [w, w + 1) * 10^q; rounding is monotonic, so when
      // both ends round alike, so does everything between.
      const ApproxRounding above = eisel_lemire(s.significand + 1, s.exponent);
      if (!above.decided || above.bits != r.bits) r.decided = false;
    }
    // Undecided, r.bits is still a double at most one below the result:
    // both ends of the range lie within about one unit in the last place
    // of it.
    bits = r.decided ? r.bits : exact_rounding(s.digits_first, s.digits_last, s.exponent, r.bits);
  }
  if (bits >= kInfinityBits) return false;
  bits |= sign;
  std::memcpy(out, &bits, sizeof bits);
  return true;
}

// The same for text that has not been split yet.
inline bool parse_double(const char* first, const char* last, double* out) noexcept {
  return convert_decimal(scan_decimal(first, last), out);
}

}  // namespace glimor::number
