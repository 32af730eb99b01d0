#pragma once

#include "simd/digit_lanes.h"
#include "simd/words.h"

#include <cstddef>
#include <cstdint>

namespace glimor::number {

// 19 decimal digits always fit 64 bits (10^19 - 1 < 2^64); 20 may not.
inline constexpr int kMaxSignificandDigits = 19;

// Explicit exponents stop growing once they reach this magnitude.  Any
// saturated exponent already puts a nonzero value far outside the double
// range, and the digit counts that are later added to it are bounded by the
// size of an addressable input (well below 2^60), so the sum cannot overflow
// 64 bits.
inline constexpr std::int64_t kExponentSaturation = 100000000000000000;  // 10^17

// The number text split into what every conversion stage needs.
//
// The value is significand * 10^exponent when the text has at most 19
// significant digits.  With more, significand holds the first 19 of them and
// the value lies in [significand, significand + 1) * 10^exponent; truncated
// says whether any digit that was left out is nonzero (only then is the value
// not exactly significand * 10^exponent).
struct DecimalScan {
  std::uint64_t significand;
  std::int64_t exponent;
  bool negative;
  bool truncated;
  // The digits before any exponent, point included; the exact fallback reads
  // them again.
  const char* digits_first;
  const char* digits_last;
};

// Skips the zeros (and the point) that precede the first significant digit.
inline const char* skip_leading_zeros(const char* p, const char* last) noexcept {
  while (p != last && (*p == '0' || *p == '.')) ++p;
  return p;
}

namespace detail {

inline bool is_digit(std::uint8_t c) noexcept { return static_cast<unsigned>(c - '0') < 10; }

// 10^0 to 10^16: the scale of the sum for every length of run a step takes.
struct PowersOfTen {
  std::uint64_t value[simd::kDigitRunBytes + 1];
  constexpr PowersOfTen() : value{} {
    std::uint64_t power = 1;
    for (std::uint64_t& v : value) {
      v = power;
      power *= 10;
    }
  }
};
inline constexpr PowersOfTen kPow10{};

// Consumes a run of digits, adding them to *w (which wraps past 19 digits;
// callers then go back to the text). Sixteen bytes at a time while that
// many remain, which takes a float's fraction of up to sixteen digits in
// one step; then eight, with the run's length within the word taken from
// its first non-digit lane and the digits summed in one go with '0's
// shifted in ahead of them.
inline const std::uint8_t* sum_digits(const std::uint8_t* p, const std::uint8_t* end, std::uint64_t* w) noexcept {
  std::uint64_t acc = *w;
  while (end - p >= static_cast<std::ptrdiff_t>(simd::kDigitRunBytes)) {
    const simd::DigitRun run = simd::leading_digits(p);
    acc = acc * kPow10.value[run.count] + run.value;
    p += run.count;
    if (run.count != simd::kDigitRunBytes) {
      *w = acc;
      return p;
    }
  }
  while (end - p >= 8) {
    const std::uint64_t v = simd::load_le64(p);
    const std::uint64_t others = simd::non_digit_lanes(v);
    if (others == 0) {
      acc = acc * 100000000 + simd::eight_digits_value(v);
      p += 8;
      continue;
    }
    const unsigned n = simd::first_lane(others);
    if (n != 0) {
      const unsigned shift = 8 * (8 - n);
      const std::uint64_t padded = (v << shift) | (simd::kAsciiZeros >> (64 - shift));
      acc = acc * kPow10.value[n] + simd::eight_digits_value(padded);
      p += n;
    }
    *w = acc;
    return p;
  }
  while (p != end && is_digit(*p)) {
    acc = acc * 10 + (*p - '0');
    ++p;
  }
  *w = acc;
  return p;
}

// sum_digits over char text, for the scan of numbers too long for the
// engine's own sum. Out of line, so that it does not weigh on the engine.
[[gnu::noinline]] inline const char* sum_digits(const char* p, const char* end, std::uint64_t* w) noexcept {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(p);
  return p + (sum_digits(bytes, reinterpret_cast<const std::uint8_t*>(end), w) - bytes);
}

}  // namespace detail

// Scans text that matches -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?.
inline DecimalScan scan_decimal(const char* first, const char* last) noexcept {
  DecimalScan s{};
  const char* p = first;
  if (p != last && *p == '-') {
    s.negative = true;
    ++p;
  }

  // Accumulate every digit; beyond 19 the sum wraps, and is then rebuilt
  // below from the digits that matter.
  std::uint64_t w = 0;
  const char* const mantissa_first = p;
  p = detail::sum_digits(p, last, &w);
  std::int64_t digit_count = p - mantissa_first;
  std::int64_t fraction_digits = 0;
  if (p != last && *p == '.') {
    ++p;
    const char* const fraction_first = p;
    p = detail::sum_digits(p, last, &w);
    fraction_digits = p - fraction_first;
    digit_count += fraction_digits;
  }
  const char* const mantissa_last = p;

  std::int64_t explicit_exponent = 0;
  if (p != last && (*p == 'e' || *p == 'E')) {
    ++p;
    bool exponent_negative = false;
    if (p != last && (*p == '+' || *p == '-')) {
      exponent_negative = *p == '-';
      ++p;
    }
    while (p != last && detail::is_digit(*p)) {
      if (explicit_exponent < kExponentSaturation) {
        explicit_exponent = explicit_exponent * 10 + (*p - '0');
      }
      ++p;
    }
    if (exponent_negative) explicit_exponent = -explicit_exponent;
  }

  s.exponent = explicit_exponent - fraction_digits;
  s.digits_first = mantissa_first;
  s.digits_last = mantissa_last;
  if (digit_count <= kMaxSignificandDigits) {
    s.significand = w;
    return s;
  }

  // Too many digits for the quick sum: leading zeros ("0.000123") do not
  // count, so skip them and take the first 19 significant digits.
  const char* d = skip_leading_zeros(mantissa_first, mantissa_last);
  w = 0;
  int taken = 0;
  for (; d != mantissa_last && taken < kMaxSignificandDigits; ++d) {
    if (*d == '.') continue;
    w = w * 10 + static_cast<std::uint64_t>(*d - '0');
    ++taken;
  }
  s.significand = w;
  if (d == mantissa_last) return s;
  // Every digit after the 19th scales the kept ones by ten; the point, if
  // it is still ahead, is not a digit.
  std::int64_t dropped = mantissa_last - d;
  if (fraction_digits != 0 && d <= mantissa_last - fraction_digits - 1) --dropped;
  s.exponent += dropped;
  for (; d != mantissa_last; ++d) {
    if (*d != '0' && *d != '.') {
      s.truncated = true;
      break;
    }
  }
  return s;
}

}  // namespace glimor::number
