// Shortest round-trip decimal of a double (the Schubfach method): the decimal
// with the fewest significant digits inside the interval of reals that a
// correctly rounding reader maps back to the double; among those, the nearest;
// between two equally near, the even one. These are the digits of Python's
// float repr.
//
// Notation: the double is m * 2^e2 with an integer significand m; k is chosen
// so that m * 2^e2 * 10^-k has 16 or 17 integer digits. The interval's bounds
// are the midpoints to the neighbouring doubles; they belong to it when m is
// even (ties to even read back to m) and not when m is odd. A power of two
// above the smallest normal has a neighbour below that is only half as far
// as the one above.
//
// Products are taken with a 128-bit truncated 10^-k (number/pow10_table.h) scaled
// by 2^h, h = e2 + 1 + floor(log2 10^-k) in 1..4, so that the integer part of
// a product over 2^128 is the scaled value itself. The ranges and shortcut
// constants are proved by tools/gen_pow10_table.py.
#pragma once

#include "number/pow10_table.h"
#include "simd/uint128.h"

#include <bit>
#include <cstdint>

namespace glimor::number {

// significand * 10^exponent; the significand has 16 or 17 digits (trailing
// zeros allowed).
struct Decimal {
  std::uint64_t significand;
  std::int32_t exponent;
};

namespace detail {

using u128 = glimor::simd::Uint128;
using glimor::simd::high_word;
using glimor::simd::low_word;
using glimor::simd::multiply_wide;

// floor(e2 * log10 2) and floor(e2 * log10 2 - log10(4/3)) for every e2 of a
// double; floor(j * log2 10) for every j of the table.
constexpr std::int32_t floor_log10_pow2(std::int32_t e2) noexcept { return (e2 * 315653) >> 20; }
constexpr std::int32_t floor_log10_three_quarters_pow2(std::int32_t e2) noexcept {
  return (e2 * 315653 - 131072) >> 20;
}
constexpr std::int32_t floor_log2_pow10(std::int32_t j) noexcept { return (j * 1741647) >> 19; }

// floor(y * g' / 2^128) where g' = g + 1 over-estimates 10^-k; the lowest bit
// is forced to one when the discarded part might be nonzero, so the result
// rounds to odd: an exact product stays even and an inexact one can never be
// mistaken for an exact bound.
inline std::uint64_t round_to_odd(const glimor::number::Pow10Entry& g, std::uint64_t y) noexcept {
  const u128 low = multiply_wide(y, g.low + 1);
  const u128 top = multiply_wide(y, g.high) + high_word(low);
  const auto high = high_word(top);
  const auto mid = low_word(top);
  return high | (mid >= 2 ? 1u : 0u);
}

// The full method, for every case the fast path leaves open. delta is 2 for a
// symmetric interval and 1 when the gap below is half the gap above.
inline Decimal exact_digits(std::uint64_t m, std::int32_t k, std::int32_t h, std::uint64_t delta) noexcept {
  const glimor::number::Pow10Entry& g = glimor::number::pow10_table[-k];
  const std::uint64_t p = m & 1;
  const std::uint64_t four_m = m << 2;
  const std::uint64_t lower = round_to_odd(g, (four_m - delta) << h) + p;
  const std::uint64_t upper = round_to_odd(g, (four_m + 2) << h) - p;

  // The interval is narrower than 10 units of the last digit, so it holds at
  // most one multiple of 10: if there is one, it is the shortest.
  const std::uint64_t t = upper / 40;
  if (t * 40 >= lower) return {t * 10, k};

  const u128 low = multiply_wide(four_m << h, g.low + 1);
  const u128 top = multiply_wide(four_m << h, g.high) + high_word(low);
  const auto hi = high_word(top);
  const auto mid = low_word(top);
  // hi is 4 * (the scaled value), so s and s + 1 are the integers around it
  // and 4s + 2 their midpoint.
  const std::uint64_t s = hi >> 2;
  const std::uint64_t midpoint = 4 * s + 2;
  const std::uint64_t sticky = hi | (mid >= 2 ? 1u : 0u);
  std::uint64_t choice;
  if (hi < midpoint) {
    choice = s;
  } else if (sticky != midpoint) {
    choice = s + 1;
  } else {
    choice = s + (s & 1);
  }
  if (4 * s < lower) choice = s + 1;
  return {choice, k};
}

}  // namespace detail

// For a finite nonzero double (its sign is ignored).
inline Decimal shortest_digits(double d) noexcept {
  const auto bits = std::bit_cast<std::uint64_t>(d);
  const auto eb = static_cast<std::int32_t>((bits >> 52) & 0x7ff);
  const std::uint64_t f = bits & ((std::uint64_t{1} << 52) - 1);

  if (eb == 0) {
    // Subnormals all have e2 = -1074, hence k = -324 and h = 3, and an evenly
    // spaced neighbourhood; the result is then widened to 16 digits.
    Decimal r = detail::exact_digits(f, -324, 3, 2);
    while (r.significand < 10000000000000000ULL) {
      r.significand *= 10;
      --r.exponent;
    }
    return r;
  }

  const std::uint64_t m = f | (std::uint64_t{1} << 52);
  const std::int32_t e2 = eb - 1075;

  if (f == 0) {
    // The smallest normal has a subnormal below it at the same spacing, so
    // only the powers of two above it have the narrow lower half.
    if (eb > 1) {
      const std::int32_t k = detail::floor_log10_three_quarters_pow2(e2);
      return detail::exact_digits(m, k, e2 + 1 + detail::floor_log2_pow10(-k), 1);
    }
    const std::int32_t k = detail::floor_log10_pow2(e2);
    return detail::exact_digits(m, k, e2 + 1 + detail::floor_log2_pow10(-k), 2);
  }

  const std::int32_t k = detail::floor_log10_pow2(e2);
  const std::int32_t h = e2 + 1 + detail::floor_log2_pow10(-k);
  const glimor::number::Pow10Entry& g = glimor::number::pow10_table[-k];

  // Fast path: one product gives the scaled value as r (integer part, 16 or
  // 17 digits) and phi (fraction in units of 2^-64). The candidates are 10q
  // and 10q + 10 (one digit shorter) and the integers around the value;
  // rho is the distance from 10q to the value and w half the spacing of
  // doubles, both in units of 2^-60. The truncated table makes them a hair
  // low, so every comparison that lands within that error of a bound goes to
  // the exact path instead.
  const std::uint64_t mh = m << h;
  const detail::u128 low = detail::multiply_wide(mh, g.low);
  const detail::u128 top = detail::multiply_wide(mh, g.high) + detail::high_word(low);
  const auto r = detail::high_word(top);
  const auto phi = detail::low_word(top);
  const std::uint64_t q = r / 10;
  const std::uint64_t rho = ((r - 10 * q) << 60) + (phi >> 4);
  const std::uint64_t w = g.high >> (5 - h);
  constexpr std::uint64_t ten = std::uint64_t{10} << 60;
  constexpr std::uint64_t half = std::uint64_t{1} << 63;
  const std::uint64_t reach = rho + w;

  if (phi == half || rho == w || reach == ten - 1 || reach == ten) [[unlikely]] {
    return detail::exact_digits(m, k, h, 2);
  }
  // Selects, not branches: whether a short value rounds up or down to its
  // shorter form is a coin toss, and short values are the common case.
  const std::uint64_t nearest = r + (phi >> 63);
  const std::uint64_t down = 10 * q;
  std::uint64_t s = rho < w ? down : nearest;
  s = reach > ten ? down + 10 : s;
  return {s, k};
}

}  // namespace glimor::number
