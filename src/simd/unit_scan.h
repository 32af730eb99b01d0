// What a str's code units ask of the str result before they go into it:
// how many units their JSON escapes add (five for a control character,
// which becomes \u00xx, one for the quotation mark and the backslash), and
// whether any is a surrogate, which has no UTF-8 form and so fails the
// call. The walk needs both for every non-ASCII str before the result's
// length is known, so the pass is one vector of units at a time.
#pragma once

#include "simd/escape_mask.h"
#include "simd/instruction_set.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace glimor::simd {

struct UnitScan {
  std::size_t extra;  // units that the escapes add to the length
  bool surrogate;     // some unit is in D800-DFFF
};

namespace detail {

// The portable body, also the SSE2 body's for texts shorter than a vector.
// Within a block the count is kept in the units' own width, which a block
// is short enough never to overflow (five at most a unit), so that
// compilers can run it a vector of units at a time on any target.
template <class T>
inline UnitScan scan_units_portable(const T* s, std::size_t n) noexcept {
  constexpr std::size_t kBlock = sizeof(T) == 1 ? 48 : 64;
  static_assert(kBlock * 5 <= T(~T{0}), "a block's count fits a unit");
  std::size_t extra = 0;
  T surrogate = 0;
  for (std::size_t i = 0; i < n;) {
    const std::size_t m = std::min(kBlock, n - i);
    T count = 0;
    for (std::size_t k = 0; k != m; ++k) {
      const T c = s[i + k];
      count += static_cast<T>((c < 0x20 ? 5 : 0) + (c == '"') + (c == '\\'));
      if constexpr (sizeof(T) > 1) surrogate |= static_cast<T>(static_cast<T>(c - 0xd800) < 0x800);
    }
    extra += count;
    i += m;
  }
  return {extra, surrogate != 0};
}

#if GLIMOR_SSE2
// What the escapes of one-byte units add: 5 or 1 a lane, else 0.
inline __m128i escape_extra_bytes(__m128i v) noexcept {
  // Unsigned below 0x20: a saturating subtract of 0x1f leaves 0.
  const __m128i low = _mm_cmpeq_epi8(_mm_subs_epu8(v, _mm_set1_epi8(0x1f)), _mm_setzero_si128());
  const __m128i quote = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  return _mm_or_si128(_mm_and_si128(low, _mm_set1_epi8(5)), _mm_and_si128(quote, _mm_set1_epi8(1)));
}

// The sum of the lanes of v: bytes when `bytes`, else two-byte lanes, each
// taken as unsigned.
template <bool bytes>
inline std::size_t sum_lanes(__m128i v) noexcept {
  const __m128i zero = _mm_setzero_si128();
  if constexpr (bytes) {
    v = _mm_sad_epu8(v, zero);  // two 64-bit sums
  } else {
    v = _mm_add_epi32(_mm_unpacklo_epi16(v, zero), _mm_unpackhi_epi16(v, zero));
    v = _mm_add_epi64(_mm_unpacklo_epi32(v, zero), _mm_unpackhi_epi32(v, zero));
  }
  return static_cast<std::size_t>(_mm_cvtsi128_si64(v)) +
         static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
}

// Sixteen zero bytes, then sixteen of 0xff: the 16 bytes at kTail + k,
// as a mask, keep the last k bytes of a vector.
alignas(16) inline constexpr unsigned char kTail[32] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

inline __m128i tail_mask(std::size_t bytes) noexcept {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kTail + bytes));
}

inline UnitScan scan_bytes(const std::uint8_t* s, std::size_t n) noexcept {
  if (n < 16) return scan_units_portable(s, n);
  const auto load = [](const std::uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  const std::size_t whole = n - n % 16;
  std::size_t extra = 0;
  for (std::size_t i = 0; i != whole;) {
    // 48 vectors of at most 5 a lane fit the lanes' bytes.
    const std::size_t stop = i + std::min<std::size_t>(whole - i, 48 * 16);
    __m128i sum = _mm_setzero_si128();
    for (; i != stop; i += 16) sum = _mm_add_epi8(sum, escape_extra_bytes(load(s + i)));
    extra += sum_lanes<true>(sum);
  }
  // The last bytes, in the vector that ends with them; its lanes that were
  // counted already are cleared.
  if (whole != n) extra += sum_lanes<true>(_mm_and_si128(tail_mask(n - whole), escape_extra_bytes(load(s + n - 16))));
  return {extra, false};
}

// Units of two or four bytes, eight at a time as two-byte lanes, each
// lane summing what its units' escapes add.
template <class T>
inline UnitScan scan_wide_units(const T* s, std::size_t n) noexcept {
  if (n < 8) return scan_units_portable(s, n);
  const __m128i five = _mm_set1_epi16(5);
  const __m128i surrogate_bits = _mm_set1_epi16(static_cast<short>(0xf800));
  const __m128i surrogate_lane = _mm_set1_epi16(0xd800 - 0x8000);
  // The quotation marks' all-ones lanes are subtracted: one each.
  const auto add_extra = [&](__m128i sum, __m128i control, __m128i quote) {
    return _mm_sub_epi16(_mm_add_epi16(sum, _mm_and_si128(control, five)), quote);
  };
  const std::size_t whole = n - n % 8;
  std::size_t extra = 0;
  __m128i sum = _mm_setzero_si128();
  __m128i surrogate = _mm_setzero_si128();
  for (std::size_t i = 0; i != whole;) {
    // At most 5 a step: 4096 steps stay far within a lane.
    const std::size_t stop = i + std::min<std::size_t>(whole - i, 4096 * 8);
    for (; i != stop; i += 8) {
      const __m128i x = two_byte_lanes(s + i);
      sum = add_extra(sum, control_lanes(x), quote_lanes(x));
      surrogate = _mm_or_si128(surrogate, _mm_cmpeq_epi16(_mm_and_si128(x, surrogate_bits), surrogate_lane));
    }
    if (i != whole) {
      extra += sum_lanes<false>(sum);
      sum = _mm_setzero_si128();
    }
  }
  if (whole != n) {
    // The last units, in the step that ends with them; its lanes that were
    // counted already are cleared.
    const __m128i keep = tail_mask((n - whole) * 2);
    const __m128i x = two_byte_lanes(s + n - 8);
    sum = add_extra(sum, _mm_and_si128(keep, control_lanes(x)), _mm_and_si128(keep, quote_lanes(x)));
    surrogate = _mm_or_si128(surrogate, _mm_and_si128(keep, _mm_cmpeq_epi16(_mm_and_si128(x, surrogate_bits), surrogate_lane)));
  }
  return {extra + sum_lanes<false>(sum), _mm_movemask_epi8(surrogate) != 0};
}
#endif

}  // namespace detail

// Scans the n code units at s (one, two or four bytes each). Reads nothing
// outside them.
template <class T>
inline UnitScan scan_units(const T* s, std::size_t n) noexcept {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4, "code units of one, two or four bytes");
#if GLIMOR_SSE2
  if constexpr (sizeof(T) == 1) return detail::scan_bytes(s, n);
  else return detail::scan_wide_units(s, n);
#else
  return detail::scan_units_portable(s, n);
#endif
}

}  // namespace glimor::simd
