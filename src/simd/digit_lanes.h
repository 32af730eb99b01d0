// Decimal digits one per byte lane: eight from a 32-bit value with plain
// word arithmetic, sixteen from two such values at once in a vector, and
// the placement of a float's digits around its decimal point; the other
// way, the length and value of a run of digit text, sixteen bytes at a
// time. Lane 0 holds the most significant digit, so text comes out, and is
// read, in reading order.
#pragma once

#include "simd/instruction_set.h"
#include "simd/words.h"

#include <bit>
#include <cstddef>
#include <cstdint>

namespace glimor::simd {

// The eight decimal digits of value (< 10^8, leading zeros kept) as the
// values 0..9 in the lanes of a word, most significant in lane 0. Each step
// splits every lane in two with a multiply-shift that is exact on the
// lane's range: x/10^4 is done by hardware division once, then x/100 on
// 14-bit lanes by (x * 10486) >> 20 and x/10 on 7-bit lanes by
// (x * 103) >> 10; every lane product stays below its lane width, so no
// carry crosses lanes.
inline std::uint64_t eight_digit_lanes(std::uint32_t value) noexcept {
  const std::uint64_t high4 = value / 10000;
  const std::uint64_t lanes32 = high4 | (static_cast<std::uint64_t>(value - high4 * 10000) << 32);
  const std::uint64_t hundreds = ((lanes32 * 10486) >> 20) & 0x0000007f0000007fULL;
  const std::uint64_t lanes16 = hundreds | ((lanes32 - hundreds * 100) << 16);
  const std::uint64_t tens = ((lanes16 * 103) >> 10) & 0x000f000f000f000fULL;
  return tens | ((lanes16 - tens * 10) << 8);
}

inline constexpr std::uint64_t kAsciiZeros = broadcast('0');

// The eight digits of value (< 10^8, leading zeros kept) as text at dst.
inline void write_eight_digits(char* dst, std::uint32_t value) noexcept {
  store_le64(dst, eight_digit_lanes(value) + kAsciiZeros);
}

// The high nibble of each lane of w that holds no '0'..'9' is nonzero: the
// high nibble of a digit is 3, and adding 6 carries out of the low nibble
// of a byte above '9'. A carry out of a byte of 0xfa or above disturbs only
// the lanes after it, so the first nonzero lane is exact.
constexpr std::uint64_t non_digit_lanes(std::uint64_t w) noexcept {
  constexpr std::uint64_t kHighNibbles = broadcast(0xf0);
  return ((w & kHighNibbles) | (((w + broadcast(0x06)) & kHighNibbles) >> 4)) ^ broadcast(0x33);
}

// The value of the eight digit characters of w, lane 0 most significant:
// pairs, then quads, then the two halves, each by multiplications whose
// partial products land in disjoint bit ranges.
constexpr std::uint64_t eight_digits_value(std::uint64_t w) noexcept {
  w -= kAsciiZeros;
  w = w * 10 + (w >> 8);  // each even lane now holds a two-digit pair
  w = (((w & 0x000000FF000000FFu) * 0x000F424000000064u) + (((w >> 16) & 0x000000FF000000FFu) * 0x0000271000000001u)) >>
      32;
  return w & 0xFFFFFFFFu;
}

// The length and value of the run of decimal digits at the start of sixteen
// bytes: count is 0..16, and value has the first count digits.
struct DigitRun {
  std::uint64_t value;
  unsigned count;
};

// The widest run leading_digits measures, and the bytes it reads.
inline constexpr unsigned kDigitRunBytes = 16;

namespace detail {

// ceil(2^64 / 10^k) for k = 1..16, and 0 for k = 0. For a multiple x of
// 10^k below 10^16 the high half of x times this is exactly x / 10^k:
// with M = ceil(2^64 / 10^k) = (2^64 + e) / 10^k, e < 10^k, it is
// floor(q + q * e / 2^64) for q = x / 10^k, and q * e < 10^16 < 2^64.
struct ReciprocalPowersOfTen {
  std::uint64_t value[kDigitRunBytes + 1];
  constexpr ReciprocalPowersOfTen() : value{} {
    std::uint64_t power = 1;
    for (unsigned k = 1; k <= kDigitRunBytes; ++k) {
      power *= 10;
      value[k] = ~std::uint64_t{0} / power + 1;  // 10^k never divides 2^64
    }
  }
};
inline constexpr ReciprocalPowersOfTen kReciprocalPowersOfTen{};

// The first `count` digits of sixteen, given left-aligned as the value of
// all sixteen with zeros after them: that is value * 10^k for
// k = 16 - count, divided here by a multiplication. A full run (k = 0)
// takes the value as it is, whose zero reciprocal adds nothing.
constexpr std::uint64_t drop_padding_zeros(std::uint64_t left_aligned, unsigned count) noexcept {
  const unsigned k = kDigitRunBytes - count;
  const std::uint64_t scaled = multiply_high(left_aligned, kReciprocalPowersOfTen.value[k]);
  return k == 0 ? left_aligned : scaled;
}

}  // namespace detail

#if GLIMOR_SSE2
namespace detail {

// From offset 16 - n: n bytes of ones, then zeros.
alignas(32) inline constexpr unsigned char prefix_masks[32] = {
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};

}  // namespace detail
#endif

// The run of digits that starts at p, up to sixteen of them. Reads the
// sixteen bytes at p whatever the run's length, so they must be readable.
// One vector finds where the run ends and, with the bytes after it zeroed,
// gives the value of all sixteen as if the run were padded with zeros;
// a number of up to seventeen digits is then read in one step instead of
// word by word.
inline DigitRun leading_digits(const std::uint8_t* p) noexcept {
#if GLIMOR_SSE2
  const __m128i digits = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8('0'));
  // Unsigned, bytes below '0' wrap above 9.
  const __m128i in_run = _mm_cmpeq_epi8(_mm_min_epu8(digits, _mm_set1_epi8(9)), digits);
  const auto others = ~static_cast<unsigned>(_mm_movemask_epi8(in_run));
  const auto count = static_cast<unsigned>(std::countr_zero(others | (1u << kDigitRunBytes)));
  const __m128i kept = _mm_and_si128(
      digits, _mm_loadu_si128(reinterpret_cast<const __m128i*>(detail::prefix_masks + kDigitRunBytes - count)));
  // Lane pairs to 0..99 (the first digit of each pair is the even lane),
  // then to 0..9999 and 0..99999999 by multiply-adds of neighbours.
  const __m128i pairs = _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(kept, _mm_set1_epi16(0xff)), _mm_set1_epi16(10)),
                                      _mm_srli_epi16(kept, 8));
  const __m128i quads = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));
  const __m128i eights = _mm_madd_epi16(_mm_packs_epi32(quads, quads), _mm_set1_epi32(0x00012710));
  const auto high = static_cast<std::uint32_t>(_mm_cvtsi128_si32(eights));
  const auto low = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(eights, 1)));
#else
  const std::uint64_t first = load_le64(p), second = load_le64(p + 8);
  const std::uint64_t first_others = non_digit_lanes(first), second_others = non_digit_lanes(second);
  const unsigned count = first_others != 0    ? first_lane(first_others)
                         : second_others != 0 ? 8 + first_lane(second_others)
                                              : kDigitRunBytes;
  // Lanes at and past the run's end read as '0'.
  const auto padded = [](std::uint64_t w, unsigned kept) {
    const std::uint64_t keep = kept >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * kept)) - 1;
    return (w & keep) | (kAsciiZeros & ~keep);
  };
  const auto high = eight_digits_value(padded(first, count));
  const auto low = eight_digits_value(padded(second, count > 8 ? count - 8 : 0));
#endif
  return {detail::drop_padding_zeros(std::uint64_t{high} * 100000000 + low, count), count};
}

#if GLIMOR_SSE2
namespace detail {

// The eight decimal digits of a and then of b (each < 10^8, leading zeros
// kept) as lanes 0..15 of a vector, values 0..9 in reading order: the lane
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

}  // namespace detail
#endif

// The sixteen digits of high8 and then low8 (each < 10^8, leading zeros
// kept) as text at dst.
inline void write_sixteen_digits(char* dst, std::uint32_t high8, std::uint32_t low8) noexcept {
#if GLIMOR_SSE2
  const __m128i digits = _mm_add_epi8(detail::sixteen_digit_bytes(high8, low8), _mm_set1_epi8('0'));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), digits);
#else
  write_eight_digits(dst, high8);
  write_eight_digits(dst + 8, low8);
#endif
}

// The sixteen digits after the first of a float's seventeen, made once and
// then laid out as the text needs them.
class SixteenDigits {
 public:
  // The digits of high8 and then low8, each < 10^8 with leading zeros kept.
#if GLIMOR_SSE2
  SixteenDigits(std::uint32_t high8, std::uint32_t low8) noexcept : values_(detail::sixteen_digit_bytes(high8, low8)) {}
#else
  SixteenDigits(std::uint32_t high8, std::uint32_t low8) noexcept
      : high_(eight_digit_lanes(high8)), low_(eight_digit_lanes(low8)) {}
#endif

  // How many digits lead up to the last nonzero one (0 when all are zero):
  // the trailing zeros are not significant.
  unsigned significant() const noexcept {
#if GLIMOR_SSE2
    const auto zero = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(values_, _mm_setzero_si128())));
    return static_cast<unsigned>(std::bit_width(~zero & 0xffffu));
#else
    // Lane 7 is the top byte of each word, so the trailing zero digits are
    // its zero top bytes.
    return low_ != 0    ? 16 - static_cast<unsigned>(std::countl_zero(low_)) / 8
           : high_ != 0 ? 8 - static_cast<unsigned>(std::countl_zero(high_)) / 8
                        : 0;
#endif
  }

  // The sixteen digits as text at dst.
  void store(char* dst) const noexcept {
#if GLIMOR_SSE2
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), text());
#else
    store_le64(dst, high_ + kAsciiZeros);
    store_le64(dst + 8, low_ + kAsciiZeros);
#endif
  }

  // The text of lead followed by the sixteen digits, with a point after the
  // first e + 1 of these seventeen (0 <= e <= 15): eighteen bytes at dst.
  // The digits before the point stay in place and the later ones move one
  // byte on, which a byte mask does in one pass instead of two copies.
  void store_with_point(char* dst, char lead, std::int32_t e) const noexcept {
#if GLIMOR_SSE2
    const __m128i digits = text();
    const __m128i in_place =
        _mm_or_si128(_mm_slli_si128(digits, 1), _mm_cvtsi32_si128(static_cast<unsigned char>(lead)));
    const __m128i moved = _mm_slli_si128(in_place, 1);
    const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(detail::prefix_masks + 16 - (e + 1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                     _mm_or_si128(_mm_and_si128(keep, in_place), _mm_andnot_si128(keep, moved)));
    const auto last_two = static_cast<std::uint16_t>(_mm_extract_epi16(digits, 7));
    store_le(dst + 16, last_two);
#else
    // The same on one 128-bit integer whose lane i is byte i of the text.
    using u128 = Uint128;
    const std::uint64_t high = high_ + kAsciiZeros, low = low_ + kAsciiZeros;
    const u128 in_place = static_cast<u128>(static_cast<unsigned char>(lead)) | (static_cast<u128>(high) << 8) |
                          (static_cast<u128>(low) << 72);
    const u128 moved = in_place << 8;
    u128 text = in_place;
    if (e < 15) {
      const u128 keep = (static_cast<u128>(1) << (8 * (e + 1))) - 1;
      text = ((in_place ^ moved) & keep) ^ moved;
    }
    store_le128(dst, text);
    dst[16] = static_cast<char>(low_word(in_place >> 120));
    dst[17] = static_cast<char>(low >> 56);
#endif
    dst[e + 1] = '.';
  }

 private:
#if GLIMOR_SSE2
  __m128i text() const noexcept { return _mm_add_epi8(values_, _mm_set1_epi8('0')); }

  __m128i values_;  // 0..9 per lane
#else
  std::uint64_t high_, low_;  // 0..9 per lane
#endif
};

}  // namespace glimor::simd
