// The JSON text of a finite double: shortest round-trip digits, positional
// for decimal exponents -5..15 and d.ddde±N outside, always with a point or
// an exponent so that the text reads back as a float.
#pragma once

#include "ser/number/digits.h"
#include "ser/number/shortest.h"
#include "simd/words.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace glimor::ser {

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

#if GLIMOR_SSE2
// From offset 15 - i: i + 1 bytes of ones, then zeros.
alignas(32) inline constexpr unsigned char prefix_masks[32] = {
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};
#endif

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

#if GLIMOR_SSE2
  // d2..d17 one per byte. The significant digits end at the last nonzero
  // byte.
  const __m128i values = detail::sixteen_digit_bytes(top9 - first * e8, low8);
  const auto zero_bytes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(values, _mm_setzero_si128())));
  const auto n = static_cast<std::int32_t>(std::bit_width(~zero_bytes & 0xffffu)) + 1;
  const __m128i digits = _mm_add_epi8(values, _mm_set1_epi8('0'));
  const auto put_digits = [&](char* at) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), digits); };
#else
  std::uint64_t a = detail::eight_digit_lanes(top9 - first * e8);
  std::uint64_t b = detail::eight_digit_lanes(low8);
  // Digits sit one per byte, the last in the top byte, so the trailing zero
  // digits are the zero top bytes.
  const auto n = static_cast<std::int32_t>(1 + (b != 0   ? 16 - static_cast<unsigned>(std::countl_zero(b)) / 8
                                                 : a != 0 ? 8 - static_cast<unsigned>(std::countl_zero(a)) / 8
                                                          : 0));
  a += detail::ascii_zeros;
  b += detail::ascii_zeros;
  const auto put_digits = [&](char* at) {
    simd::store_le64(at, a);
    simd::store_le64(at + 8, b);
  };
#endif

  if (e < -5 || e > 15) {
    p[0] = lead;
    p[1] = '.';
    put_digits(p + 2);
    char* q = p + (n == 1 ? 1 : n + 1);
    return static_cast<std::size_t>(q - dst) + detail::write_exponent(q, e);
  }
  if (e < 0) {
    // "0." and -e-1 zeros, then the digits; the spare zeros are overwritten.
    simd::store_le64(p, 0x303030303030'2e30ULL);
    char* q = p + 1 - e;
    q[0] = lead;
    put_digits(q + 1);
    return static_cast<std::size_t>(q - dst) + static_cast<std::size_t>(n);
  }
  if (n - 1 <= e) {
    // Integral: the digits already end in the zeros that pad to e + 1 places.
    p[0] = lead;
    put_digits(p + 1);
    p[e + 1] = '.';
    p[e + 2] = '0';
    return static_cast<std::size_t>(p - dst) + static_cast<std::size_t>(e) + 3;
  }
  // The point falls inside the digits: bytes 0..e come from d1..d16 in
  // place, the later ones from the same digits one byte further on; the
  // point then overwrites the second copy of d(e+1), and d16 d17 follow.
#if GLIMOR_SSE2
  const __m128i in_place =
      _mm_or_si128(_mm_slli_si128(digits, 1), _mm_cvtsi32_si128(static_cast<unsigned char>(lead)));
  const __m128i moved = _mm_slli_si128(in_place, 1);
  const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(detail::prefix_masks + 15 - e));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(_mm_and_si128(keep, in_place), _mm_andnot_si128(keep, moved)));
  const auto last_two = static_cast<std::uint16_t>(_mm_extract_epi16(digits, 7));
  std::memcpy(p + 16, &last_two, 2);
#else
  // The same within one 128-bit integer whose lane i is byte i of the text.
  using detail::u128;
  const u128 in_place = static_cast<u128>(static_cast<unsigned char>(lead)) | (static_cast<u128>(a) << 8) |
                        (static_cast<u128>(b) << 72);
  const u128 moved = in_place << 8;
  u128 text = in_place;
  if (e < 15) {
    const u128 keep = (static_cast<u128>(1) << (8 * (e + 1))) - 1;
    text = ((in_place ^ moved) & keep) ^ moved;
  }
  simd::store_le128(p, text);
  p[16] = static_cast<char>(in_place >> 120);
  p[17] = static_cast<char>(b >> 56);
#endif
  p[e + 1] = '.';
  return static_cast<std::size_t>(p - dst) + static_cast<std::size_t>(n) + 1;
}

}  // namespace glimor::ser
