#pragma once

#include "number/pow10_table.h"
#include "simd/uint128.h"

#include <bit>
#include <cstdint>

namespace glimor::number {

// The decimal exponents q that eisel_lemire takes: below 10^-342 even
// (10^19 - 1) * 10^q rounds to zero, above 10^308 even 10^q overflows.
inline constexpr int kMinDecimalExponent = -342;
inline constexpr int kMaxDecimalExponent = 308;
static_assert(kMinDecimalExponent >= glimor::number::Pow10Table::min_exponent &&
              kMaxDecimalExponent <= glimor::number::Pow10Table::max_exponent);

using glimor::simd::Uint128;

// The outcome of an approximate rounding.  When `decided`, `bits` is the
// correctly rounded double (unsigned; 0x7FF0000000000000 or more means it
// overflows).  Otherwise the input lies too close to a midpoint between two
// doubles to tell from the approximation, and `bits` is the lower of the two:
// the correct result is `bits` or the double just above it.
struct ApproxRounding {
  std::uint64_t bits;
  bool decided;
};

// Rounds X / 2^64 to a double, where X / 2^64 lies in (a, a + slack + 1), or
// equals a when `exact`.  The double's biased exponent is `biased_base` plus
// the position of a's top bit (126 or 127, counted as 0 or 1).
//
// Rounding keeps the bits of a above `shift`: the remainder r below them is
// compared with half = 2^(shift - 1).  If r >= half the unknown part can only
// push X further up, and the largest amount it adds (under 2^65) is far below
// the 2^73 or more that would take it past the next midpoint, so rounding up
// is right.  If r + slack < half, X stays below the midpoint.  Between the
// two the approximation cannot tell.
inline ApproxRounding round_product(Uint128 a, std::uint64_t slack, bool exact, int biased_base) noexcept {
  const int top = static_cast<int>(glimor::simd::high_word(a) >> 63);
  int biased = biased_base + top;
  // a >> shift has its top bit at 52: a 53-bit significand.
  int shift = 74 + top;
  if (biased <= 0) {
    // Subnormal: the significand loses 1 - biased more bits.  Once more
    // than 128 are dropped, X is below half of the smallest subnormal
    // (a + slack + 1 stays below 2^128) and rounds to zero.
    shift += 1 - biased;
    biased = 0;
    if (shift > 128) return {0, true};
  }
  if (biased >= 0x7FF) return {0x7FF0000000000000u, true};

  const std::uint64_t kept = shift == 128 ? 0 : glimor::simd::low_word(a >> shift);
  const Uint128 rest = shift == 128 ? a : a & ((Uint128{1} << shift) - 1);
  const Uint128 half = Uint128{1} << (shift - 1);

  bool up;
  if (exact) {
    up = rest > half || (rest == half && (kept & 1) != 0);
  } else if (rest >= half) {
    up = true;
  } else if (rest + slack < half) {
    up = false;
  } else {
    return {biased == 0 ? kept : (static_cast<std::uint64_t>(biased - 1) << 52) + kept, false};
  }
  const std::uint64_t mantissa = kept + (up ? 1 : 0);
  // A normal significand carries its leading bit, so adding it to the
  // exponent field minus one sets the field; rounding up to 2^53 (or a
  // subnormal up to 2^52) carries into the next exponent by itself.
  const std::uint64_t bits = biased == 0 ? mantissa : (static_cast<std::uint64_t>(biased - 1) << 52) + mantissa;
  return {bits, true};
}

// Rounds w * 10^q (w nonzero, q within the power-of-five table) to a double
// with the truncated 128-bit power of five, for every case, after Eisel and Lemire
// ("Number Parsing at a Gigabyte per Second", 2021).
//
// With wn = w shifted to set its top bit and T = 5^q scaled into [2^127,
// 2^128), whose table entry m = floor(T), the value is wn * T times a power
// of two, and X = wn * T lies in [wn * m, wn * m + wn).  The first try uses
// only the high half of m; the second adds the low half when the first
// cannot decide.
[[gnu::noinline]] inline ApproxRounding eisel_lemire_careful(std::uint64_t w, std::int64_t q) noexcept {
  const int leading_zeros = std::countl_zero(w);
  const std::uint64_t wn = w << leading_zeros;
  // The leading bits of 10^q are those of 5^q.
  const glimor::number::Pow10Entry& m = glimor::number::pow10_table[static_cast<std::int32_t>(q)];
  const int qi = static_cast<int>(q);
  // floor(log2 5^q) is (q * 152170) >> 16 over the table's range (checked
  // by the generator).  With it the double's biased exponent works out to
  // this base plus the top bit of the product.
  const int biased_base = ((qi * 152170) >> 16) + qi - leading_zeros + 1086;
  // The entries for 0 <= q <= 55 are 5^q itself, shifted.
  const bool power_exact = qi >= 0 && qi <= 55;

  // X / 2^64 = a + wn * (m.low + T - m) / 2^64, and the last term is below
  // wn: positive unless the entry is exact and has no low half.
  const Uint128 a = glimor::simd::multiply_wide(wn, m.high);
  ApproxRounding first = round_product(a, wn, power_exact && m.low == 0, biased_base);
  if (first.decided) return first;

  // X = a2 * 2^64 + low + wn * (T - m): the remainder is now below 2^65, so
  // X / 2^64 lies in (a2, a2 + 2), or in (a2, a2 + 1) when T = m.
  const Uint128 b = glimor::simd::multiply_wide(wn, m.low);
  const Uint128 a2 = a + glimor::simd::high_word(b);
  const std::uint64_t low = glimor::simd::low_word(b);
  return round_product(a2, power_exact ? 0 : 1, power_exact && low == 0, biased_base);
}

// eisel_lemire_careful with a shortcut for the usual case: a normal double,
// an inexact power, and a first product that decides. There the rounding
// of round_product reduces to tests on the high word of the product and the
// carry out of its low word, without a branch on their outcome (rounding
// up or down is a coin toss from one number to the next, which a branch
// would mispredict half the time), and without 128-bit shifts. Everything
// else takes the careful path from the start.
inline ApproxRounding eisel_lemire(std::uint64_t w, std::int64_t q) noexcept {
  const int leading_zeros = std::countl_zero(w);
  const std::uint64_t wn = w << leading_zeros;
  const glimor::number::Pow10Entry& m = glimor::number::pow10_table[static_cast<std::int32_t>(q)];
  const int qi = static_cast<int>(q);
  const Uint128 a = glimor::simd::multiply_wide(wn, m.high);
  const auto high = glimor::simd::high_word(a), low = glimor::simd::low_word(a);
  const int top = static_cast<int>(high >> 63);
  const int biased = ((qi * 152170) >> 16) + qi - leading_zeros + 1086 + top;
  const bool exact = qi >= 0 && qi <= 55 && m.low == 0;
  if (biased > 0 && biased < 0x7FF && !exact) [[likely]] {
    // The cut of round_product is 74 + top bits up, in the high word:
    // rest = rest_high:low, half = half_high:0, and slack = wn carries at
    // most one into rest_high.
    // With top only 0 or 1, constant shifts and a select stand in for
    // shifts by a count, which x86-64 takes only in cl.
    const std::uint64_t kept = top ? high >> 11 : high >> 10;
    const std::uint64_t half_high = 0x200 + (static_cast<std::uint64_t>(top) << 9);
    const std::uint64_t rest_high = high & (2 * half_high - 1);
    const bool up = rest_high >= half_high;
    const ApproxRounding rounded = {
        (static_cast<std::uint64_t>(biased - 1) << 52) + kept + static_cast<std::uint64_t>(up), true};
    // Below half, the unknown part could only lift the rest to half when
    // rest_high is one below half_high, which is rare, and then only with
    // a carry out of low + wn. Tested in that order: the carry is as
    // likely as not, and a branch on it would mispredict half the time.
    if (rest_high + 1 != half_high) [[likely]]
      return rounded;
    std::uint64_t sum;
    if (!__builtin_add_overflow(low, wn, &sum)) return rounded;
  }
  return eisel_lemire_careful(w, q);
}

}  // namespace glimor::number
