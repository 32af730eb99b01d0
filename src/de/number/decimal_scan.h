#pragma once

#include "simd/digit_lanes.h"
#include "simd/words.h"

#include <cstdint>

namespace glimor::de::number {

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

inline bool is_decimal_digit(char c) noexcept { return static_cast<unsigned char>(c - '0') < 10; }

// Eight digits at a time: runs of eight or more digits are common (shortest
// round-trip output has up to 17), and a byte-at-a-time loop is a chain of
// dependent multiplications.
inline const char* accumulate_digits(const char* p, const char* last, std::uint64_t* w) noexcept {
  std::uint64_t acc = *w;
  while (last - p >= 8) {
    const std::uint64_t v = simd::load_le64(p);
    if (simd::non_digit_lanes(v) != 0) break;
    acc = acc * 100000000 + simd::eight_digits_value(v);
    p += 8;
  }
  while (p != last && is_decimal_digit(*p)) {
    acc = acc * 10 + static_cast<std::uint64_t>(*p - '0');
    ++p;
  }
  *w = acc;
  return p;
}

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
  p = accumulate_digits(p, last, &w);
  std::int64_t digit_count = p - mantissa_first;
  std::int64_t fraction_digits = 0;
  if (p != last && *p == '.') {
    ++p;
    const char* const fraction_first = p;
    p = accumulate_digits(p, last, &w);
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
    while (p != last && is_decimal_digit(*p)) {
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

}  // namespace glimor::de::number
