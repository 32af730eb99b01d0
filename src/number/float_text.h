// The JSON text of a finite double: shortest round-trip digits, positional
// for decimal exponents -5..15 and d.ddde±N outside, always with a point or
// an exponent so that the text reads back as a float.
#pragma once

#include "number/digits.h"
#include "number/shortest.h"
#include "simd/digit_lanes.h"
#include "simd/words.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace glimor::number {

// The longest text: "-d.dddddddddddddddde-ddd" or "-0.0000ddddddddddddddddd".
inline constexpr std::size_t max_float_text = 24;

namespace detail {

// Writes 'e', the sign and the one to three digits of e at q and returns
// their count. The sign and digits go out as one 4-byte word of byte lanes
// built without branches (the sign in lane 0): the signs of exponents and
// their digit counts follow the data, not a pattern.
inline std::size_t write_exponent(char* q, std::int32_t e) noexcept {
  q[0] = 'e';
  const auto negative = static_cast<std::uint32_t>(e) >> 31;
  const std::uint32_t x = (static_cast<std::uint32_t>(e) ^ (0 - negative)) + negative;
  const std::uint32_t hundreds = (x * 41) >> 12;  // x / 100 for x < 1000
  const auto pair = simd::load_le<std::uint16_t>(digit_pairs.text + 2 * (x - 100 * hundreds));
  const std::uint32_t three_digits = ('0' + hundreds) | (static_cast<std::uint32_t>(pair) << 8);
  const std::uint32_t leading_zeros = ((x - 100) >> 31) + ((x - 10) >> 31);  // (x < 100) + (x < 10)
  const std::uint32_t word = ('+' + 2 * negative) | ((three_digits >> (8 * leading_zeros)) << 8);
  simd::store_le(q + 1, word);
  return 5 - leading_zeros;
}

}  // namespace detail

// Writes the text of a finite d into dst, which has room for max_float_text
// bytes, and returns its length. Bytes of dst past the returned length may be
// overwritten.
inline std::size_t format_double(char* dst, double d) noexcept {
  const auto bits = std::bit_cast<std::uint64_t>(d);
  char* p = dst;
  *p = '-';
  p += bits >> 63;
  if ((bits << 1) == 0) {
    std::memcpy(p, "0.0", 3);
    return static_cast<std::size_t>(p - dst) + 3;
  }

  const Decimal dec = shortest_digits(d);
  // Widen to exactly 17 digits d1 d2 ... d17, so the value is d1.d2...d17 * 10^e.
  // (A select, not a branch: both widths are common and follow the data.)
  const bool narrow = dec.significand < 10000000000000000ULL;
  const std::uint64_t s = narrow ? dec.significand * 10 : dec.significand;
  const std::int32_t e = dec.exponent + 16 - static_cast<std::int32_t>(narrow);
  // Split as d1 | d2..d9 | d10..d17; the top nine digits fit 32 bits.
  constexpr std::uint32_t e8 = 100000000;
  const auto top9 = static_cast<std::uint32_t>(s / e8);
  const auto low8 = static_cast<std::uint32_t>(s - std::uint64_t{top9} * e8);
  const std::uint32_t first = top9 / e8;
  const char lead = static_cast<char>('0' + first);

  // d2..d17; the significant digits end at the last nonzero one.
  const simd::SixteenDigits digits(top9 - first * e8, low8);
  const auto n = static_cast<std::int32_t>(digits.significant()) + 1;

  if (e < -5 || e > 15) {
    p[0] = lead;
    p[1] = '.';
    digits.store(p + 2);
    char* q = p + (n == 1 ? 1 : n + 1);
    return static_cast<std::size_t>(q - dst) + detail::write_exponent(q, e);
  }
  if (e < 0) {
    // "0." and -e-1 zeros, then the digits; the spare zeros are overwritten.
    simd::store_le64(p, 0x303030303030'2e30ULL);
    char* q = p + 1 - e;
    q[0] = lead;
    digits.store(q + 1);
    return static_cast<std::size_t>(q - dst) + static_cast<std::size_t>(n);
  }
  if (n - 1 <= e) {
    // Integral: the digits already end in the zeros that pad to e + 1 places.
    p[0] = lead;
    digits.store(p + 1);
    p[e + 1] = '.';
    p[e + 2] = '0';
    return static_cast<std::size_t>(p - dst) + static_cast<std::size_t>(e) + 3;
  }
  // The point falls inside the digits.
  digits.store_with_point(p, lead, e);
  return static_cast<std::size_t>(p - dst) + static_cast<std::size_t>(n) + 1;
}

}  // namespace glimor::number
