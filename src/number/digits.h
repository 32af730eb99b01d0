// Decimal digits of unsigned integers: the two-digit table that both the
// integer and the float writers build on, and the integer writer.
#pragma once

#include "simd/digit_lanes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace glimor::number {

// "00", "01", ..., "99": one lookup yields two digits.
struct DigitPairs {
  char text[200];
};

inline constexpr DigitPairs digit_pairs = [] {
  DigitPairs t{};
  for (int i = 0; i < 100; ++i) {
    t.text[2 * i] = static_cast<char>('0' + i / 10);
    t.text[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

namespace detail {

inline void write_digit_pair(char* dst, std::uint32_t value) noexcept {
  std::memcpy(dst, digit_pairs.text + 2 * value, 2);
}

// 1 to 8 digits, no leading zeros; returns the count.
inline std::size_t write_small_digits(char* dst, std::uint32_t value) noexcept {
  const std::size_t n = value < 10000 ? (value < 100 ? (value < 10 ? 1 : 2) : (value < 1000 ? 3 : 4))
                                      : (value < 1000000 ? (value < 100000 ? 5 : 6) : (value < 10000000 ? 7 : 8));
  char* p = dst + n;
  while (value >= 100) {
    p -= 2;
    write_digit_pair(p, value % 100);
    value /= 100;
  }
  if (value >= 10) {
    write_digit_pair(p - 2, value);
  } else {
    p[-1] = static_cast<char>('0' + value);
  }
  return n;
}

}  // namespace detail

// Writes the decimal digits of value, most significant first, without leading
// zeros ("0" for zero), and returns how many (1 to 20). The caller reserves
// room for 20.
inline std::size_t write_u64_digits(char* dst, std::uint64_t value) noexcept {
  constexpr std::uint64_t e8 = 100000000;
  if (value < e8) return detail::write_small_digits(dst, static_cast<std::uint32_t>(value));
  const std::uint64_t top = value / e8;
  const auto low8 = static_cast<std::uint32_t>(value - top * e8);
  std::size_t n;
  if (top < e8) {
    n = detail::write_small_digits(dst, static_cast<std::uint32_t>(top));
  } else {
    // top < 2^64 / 10^8 < 10^12, so its own top part has at most four digits.
    const std::uint64_t top2 = top / e8;
    n = detail::write_small_digits(dst, static_cast<std::uint32_t>(top2));
    const auto middle8 = static_cast<std::uint32_t>(top - top2 * e8);
    simd::write_sixteen_digits(dst + n, middle8, low8);
    return n + 16;
  }
  simd::write_eight_digits(dst + n, low8);
  return n + 8;
}

}  // namespace glimor::number
