// Decimal digits of unsigned integers: the two-digit table and the eight-digit
// register trick that both the integer and the float writers build on.
#pragma once

#include "simd/sse2.h"
#include "simd/words.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace glimor::ser {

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

// The eight decimal digits of value (< 10^8, leading zeros kept) as the values
// 0..9 in the byte lanes of a word (simd/words.h), most significant in lane
// 0, so that they are stored in reading order. Each step splits every
// lane in two with a multiply-shift that is exact on the lane's range: x/10^4
// is done by hardware division once, then x/100 on 14-bit lanes by
// (x * 10486) >> 20 and x/10 on 7-bit lanes by (x * 103) >> 10; every lane
// product stays below its lane width, so no carry crosses lanes.
inline std::uint64_t eight_digit_lanes(std::uint32_t value) noexcept {
  const std::uint64_t high4 = value / 10000;
  const std::uint64_t lanes32 = high4 | (static_cast<std::uint64_t>(value - high4 * 10000) << 32);
  const std::uint64_t hundreds = ((lanes32 * 10486) >> 20) & 0x0000007f0000007fULL;
  const std::uint64_t lanes16 = hundreds | ((lanes32 - hundreds * 100) << 16);
  const std::uint64_t tens = ((lanes16 * 103) >> 10) & 0x000f000f000f000fULL;
  return tens | ((lanes16 - tens * 10) << 8);
}

inline constexpr std::uint64_t ascii_zeros = 0x3030303030303030ULL;

inline void write_eight_digits(char* dst, std::uint32_t value) noexcept {
  simd::store_le64(dst, eight_digit_lanes(value) + ascii_zeros);
}

#if GLIMOR_SSE2
// The eight decimal digits of a and then of b (each < 10^8, leading zeros
// kept) as bytes 0..15 of a vector, values 0..9 in reading order: the lane
// method of eight_digit_lanes on both numbers at once. x/10^4 is
// (x * 0xd1b71759) >> 45 (exact below 10^8: the constant exceeds 2^45/10^4
// by less than 0.12, so the error stays under 10^-6), x/100 on 16-bit lanes
// below 10^4 is (x * 5243) >> 19, and x/10 below 100 is (x * 103) >> 10;
// every lane product fits its lane.
inline __m128i sixteen_digit_bytes(std::uint32_t a, std::uint32_t b) noexcept {
  const __m128i x = _mm_set_epi64x(b, a);
  const __m128i high4 = _mm_srli_epi64(_mm_mul_epu32(x, _mm_set1_epi32(static_cast<int>(0xd1b71759u))), 45);
  const __m128i low4 = _mm_sub_epi32(x, _mm_mul_epu32(high4, _mm_set1_epi32(10000)));
  // 32-bit lanes: a's top four digits, a's last four, then b's.
  const __m128i fours = _mm_or_si128(high4, _mm_slli_epi64(low4, 32));
  const __m128i hundreds = _mm_srli_epi16(_mm_mulhi_epu16(fours, _mm_set1_epi16(5243)), 3);
  const __m128i rest = _mm_sub_epi16(fours, _mm_mullo_epi16(hundreds, _mm_set1_epi16(100)));
  // 16-bit lanes, one per pair of digits.
  const __m128i pairs = _mm_or_si128(hundreds, _mm_slli_epi32(rest, 16));
  const __m128i tens = _mm_srli_epi16(_mm_mullo_epi16(pairs, _mm_set1_epi16(103)), 10);
  const __m128i ones = _mm_sub_epi16(pairs, _mm_mullo_epi16(tens, _mm_set1_epi16(10)));
  return _mm_or_si128(tens, _mm_slli_epi16(ones, 8));
}
#endif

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
#if GLIMOR_SSE2
    // Both eight-digit parts in one vector.
    const __m128i digits = _mm_add_epi8(detail::sixteen_digit_bytes(middle8, low8), _mm_set1_epi8('0'));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n), digits);
    return n + 16;
#else
    detail::write_eight_digits(dst + n, middle8);
    n += 8;
#endif
  }
  detail::write_eight_digits(dst + n, low8);
  return n + 8;
}

}  // namespace glimor::ser
