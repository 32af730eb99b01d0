#pragma once

#include "number/big_unsigned.h"
#include "number/decimal_scan.h"

#include <cstdint>

namespace glimor::number {

// How many significant digits the exact comparison reads; the rest only
// contributes whether it is nonzero.
//
// Why that is enough: the comparison is always against a point halfway
// between two adjacent doubles, h = H * 2^g with H odd, H < 2^54 and
// g >= -1075.  When g >= 0, h is an integer below 2^1024 (309 digits).  When
// g < 0, h = H * 5^-g / 10^-g, and H * 5^-g (odd, so without trailing zeros)
// has at most log10(2^54 * 5^1075) < 768 digits.  Either way, with
// 10^(p - 1) <= h < 10^p, h is a multiple of 10^(p - 768).
//
// Let v be the input and x the input cut after its first N = 800 significant
// digits, with 10^(p' - 1) <= x < 10^p'; then x <= v < x + 10^(p' - N).
//   - x < h: h > x >= 10^(p' - 1) gives p >= p', so h, like x, is a multiple
//     of 10^(p' - N); hence x + 10^(p' - N) <= h and v < h.
//   - x > h: v > h.
//   - x == h: v > h exactly when a dropped digit is nonzero.
// The cut never changes the outcome.
inline constexpr int kExactDigits = 800;

// The halfway comparison needs at most 2724 bits.  The digits give below
// 800 * log2(10) < 2658.  H * 5^-e, with -e at most 1123 (800 digits read and
// the 19-digit exponent at its floor of -342), gives below
// 54 + 1123 * log2(5) < 2662.  Aligning the powers of two leaves one side as
// it is and makes the other about the first times v/h or h/v: v/h < 2.1
// because the candidate is at most one below the result, and h/v < 2^62
// because h <= 3v unless the candidate is zero, and then h = 2^-1075 while
// v >= 10^-342.
static_assert(BigUnsigned::kLimbs * 64 >= 2662 + 62);

inline constexpr std::uint64_t kInfinityBits = 0x7FF0000000000000u;

// Rounds the scanned number exactly, given `candidate`, the bits of a finite
// non-negative double such that the correctly rounded result is either the
// candidate or the next double up (the next one up may be infinity).
// Decides by comparing the input against the midpoint of the two, exactly.
// The number is the digits in [digits_first, digits_last) (point included)
// scaled as DecimalScan's are by `exponent`, which must lie in
// [kMinDecimalExponent, kMaxDecimalExponent]; the size bound above relies
// on it. The fields come one by one, not as the scan: then a caller that
// keeps the scan in registers need not store it for this rare call.
inline std::uint64_t exact_rounding(const char* digits_first, const char* digits_last, std::int64_t exponent,
                                    std::uint64_t candidate) noexcept {
  // The midpoint h = H * 2^g.
  const std::int64_t biased = static_cast<std::int64_t>(candidate >> 52);
  std::uint64_t mantissa = candidate & ((std::uint64_t{1} << 52) - 1);
  if (biased != 0) mantissa |= std::uint64_t{1} << 52;
  const std::uint64_t H = 2 * mantissa + 1;
  const std::int64_t g = (biased != 0 ? biased : 1) - 1076;

  // The input as D * 10^e with D its first (at most) kExactDigits
  // significant digits, read 19 at a time.
  BigUnsigned digits(0);
  std::int64_t read = 0;
  bool rest_nonzero = false;
  std::uint64_t chunk = 0;
  std::uint64_t chunk_scale = 1;
  for (const char* p = skip_leading_zeros(digits_first, digits_last); p != digits_last; ++p) {
    if (*p == '.') continue;
    if (read == kExactDigits) {
      if (*p != '0') {
        rest_nonzero = true;
        break;
      }
      continue;
    }
    chunk = chunk * 10 + static_cast<std::uint64_t>(*p - '0');
    chunk_scale *= 10;
    ++read;
    if (chunk_scale == 10000000000000000000u) {
      digits.multiply_add(chunk_scale, chunk);
      chunk = 0;
      chunk_scale = 1;
    }
  }
  if (chunk_scale != 1) digits.multiply_add(chunk_scale, chunk);
  // exponent scales the first min(read, 19) digits (fewer than 19 means
  // all were read); every further digit in D takes one power of ten off it.
  const std::int64_t e = exponent - (read > kMaxSignificandDigits ? read - kMaxSignificandDigits : 0);

  // Compare D * 5^e * 2^e with H * 2^g, both sides made integers.
  BigUnsigned halfway(H);
  if (e >= 0) {
    digits.multiply_pow5(e);
  } else {
    halfway.multiply_pow5(-e);
  }
  if (e > g) {
    digits.shift_left(e - g);
  } else {
    halfway.shift_left(g - e);
  }
  // Unreachable by the bound above; keep the candidate rather than guess.
  if (digits.overflowed() || halfway.overflowed()) return candidate;

  int order = compare(digits, halfway);
  if (order == 0 && rest_nonzero) order = 1;
  if (order > 0 || (order == 0 && (candidate & 1) != 0)) return candidate + 1;
  return candidate;
}

}  // namespace glimor::number
