// The JSON text of a finite double: shortest round-trip digits, positional
// for decimal exponents -5..15 and d.ddde±N outside, always with a point or
// an exponent so that the text reads back as a float.
#pragma once

#include "ser/number/digits.h"
#include "ser/number/shortest.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace glimor::ser {

// The longest text: "-d.dddddddddddddddde-ddd" or "-0.0000ddddddddddddddddd".
inline constexpr std::size_t max_float_text = 24;

namespace detail {

inline void store_u64(char* dst, std::uint64_t v) noexcept { std::memcpy(dst, &v, 8); }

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
  std::uint64_t a = detail::eight_digit_lanes(top9 - first * e8);
  std::uint64_t b = detail::eight_digit_lanes(low8);
  // Digits sit one per byte, the last in the top byte, so the trailing zero
  // digits are the zero top bytes.
  const auto n = static_cast<std::int32_t>(1 + (b != 0   ? 16 - static_cast<unsigned>(std::countl_zero(b)) / 8
                                                 : a != 0 ? 8 - static_cast<unsigned>(std::countl_zero(a)) / 8
                                                          : 0));
  a += detail::ascii_zeros;
  b += detail::ascii_zeros;
  const char lead = static_cast<char>('0' + first);

  if (e < -5 || e > 15) {
    p[0] = lead;
    p[1] = '.';
    detail::store_u64(p + 2, a);
    detail::store_u64(p + 10, b);
    char* q = p + (n == 1 ? 1 : n + 1);
    q[0] = 'e';
    // The sign and one to three exponent digits go out as one 4-byte word
    // built without branches: the signs of exponents and their digit counts
    // follow the data, not a pattern.
    const auto negative = static_cast<std::uint32_t>(e) >> 31;
    const std::uint32_t x = (static_cast<std::uint32_t>(e) ^ (0 - negative)) + negative;
    const std::uint32_t hundreds = (x * 41) >> 12;  // x / 100 for x < 1000
    std::uint16_t pair;
    std::memcpy(&pair, digit_pairs.text + 2 * (x - 100 * hundreds), 2);
    const std::uint32_t three_digits = ('0' + hundreds) | (static_cast<std::uint32_t>(pair) << 8);
    const std::uint32_t leading_zeros = ((x - 100) >> 31) + ((x - 10) >> 31);  // (x < 100) + (x < 10)
    const std::uint32_t word = ('+' + 2 * negative) | ((three_digits >> (8 * leading_zeros)) << 8);
    std::memcpy(q + 1, &word, 4);
    const std::size_t len = 5 - leading_zeros;
    return static_cast<std::size_t>(q - dst) + len;
  }

  if (e < 0) {
    // "0." and -e-1 zeros, then the digits; the spare zeros are overwritten.
    detail::store_u64(p, 0x303030303030'2e30ULL);
    char* q = p + 1 - e;
    q[0] = lead;
    detail::store_u64(q + 1, a);
    detail::store_u64(q + 9, b);
    return static_cast<std::size_t>(q - dst) + static_cast<std::size_t>(n);
  }

  if (n - 1 <= e) {
    // Integral: the digits already end in the zeros that pad to e + 1 places.
    p[0] = lead;
    detail::store_u64(p + 1, a);
    detail::store_u64(p + 9, b);
    p[e + 1] = '.';
    p[e + 2] = '0';
    return static_cast<std::size_t>(p - dst) + static_cast<std::size_t>(e) + 3;
  }

  // The point falls inside the digits: keep the first e + 1 digits in place
  // and shift the rest up one byte, all within one 128-bit register holding
  // digits 1..16; the point then overwrites the second copy of digit e + 1.
  using detail::u128;
  const u128 digits = static_cast<u128>(static_cast<unsigned char>(lead)) | (static_cast<u128>(a) << 8) |
                      (static_cast<u128>(b) << 72);
  const u128 shifted = digits << 8;
  u128 text = digits;
  if (e < 15) {
    const u128 keep = (static_cast<u128>(1) << (8 * (e + 1))) - 1;
    text = ((digits ^ shifted) & keep) ^ shifted;
  }
  std::memcpy(p, &text, 16);
  p[16] = static_cast<char>(digits >> 120);
  p[17] = static_cast<char>(b >> 56);
  p[e + 1] = '.';
  return static_cast<std::size_t>(p - dst) + static_cast<std::size_t>(n) + 1;
}

}  // namespace glimor::ser
