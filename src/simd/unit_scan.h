// What a str's code units ask of the str result before they go into it:
// how many units their JSON escapes add (five for a control character,
// which becomes \u00xx, one for the quotation mark and the backslash), and
// whether any is a surrogate, which has no UTF-8 form and so fails the
// call. The walk needs both for every non-ASCII str before the result's
// length is known, so the pass is one vector of units at a time; and as it
// has found the units to escape, it writes them down, one bit a unit, for
// the writer of the result, which then need not look for them again.
#pragma once

#include "simd/escape_rule.h"
#include "simd/instruction_set.h"
#include "simd/words.h"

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
inline UnitScan scan_units_portable(const T* s, std::size_t n, std::uint8_t* bits) noexcept {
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
  // A second look, for the few strs that have escapes: most have none.
  if (extra == 0) return {0, surrogate != 0};
  for (std::size_t i = 0; i < n; i += 8) {
    unsigned byte = 0;
    for (std::size_t k = 0; k != 8 && i + k != n; ++k) byte |= unsigned{needs_escape(s[i + k])} << k;
    bits[i / 8] = static_cast<std::uint8_t>(byte);
  }
  return {extra, surrogate != 0};
}

#if GLIMOR_SSE2
// Of one-byte units, from control_bytes and quote_bytes (escape_rule.h):
// what their escapes add, 5 or 1 a lane, else 0.
inline __m128i escape_extra_bytes(__m128i control, __m128i quote) noexcept {
  return _mm_or_si128(_mm_and_si128(control, _mm_set1_epi8(5)), _mm_and_si128(quote, _mm_set1_epi8(1)));
}

// Eight units of two or four bytes at s as one vector of two-byte lanes,
// each lane the unit less 0x8000 (a signed 16-bit number): SSE2 compares
// two-byte lanes as signed only, and the offset puts every unit below
// 0x8000 (all those that need an escape among them) at the bottom of that
// order. Four-byte units are narrowed with signed saturation, which keeps
// every unit up to 0xffff as it is and turns the wider ones into 0xffff,
// a unit that is neither escaped nor a surrogate.
template <class T>
inline __m128i two_byte_lanes(const T* s) noexcept {
  const auto load = [](const T* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  if constexpr (sizeof(T) == 2) {
    return _mm_xor_si128(load(s), _mm_set1_epi16(static_cast<short>(0x8000)));
  } else {
    const __m128i offset = _mm_set1_epi32(0x8000);
    return _mm_packs_epi32(_mm_sub_epi32(load(s), offset), _mm_sub_epi32(load(s + 4), offset));
  }
}

// Of lanes made by two_byte_lanes: all ones where the unit is a control
// character, where it is the quotation mark or the backslash, and where it
// is a surrogate.
inline __m128i control_lanes(__m128i x) noexcept {
  return _mm_cmplt_epi16(x, _mm_set1_epi16(static_cast<short>(0x8000 + 0x20)));
}
inline __m128i quote_lanes(__m128i x) noexcept {
  return _mm_or_si128(_mm_cmpeq_epi16(x, _mm_set1_epi16(static_cast<short>(0x8000 + '"'))),
                      _mm_cmpeq_epi16(x, _mm_set1_epi16(static_cast<short>(0x8000 + '\\'))));
}
inline __m128i surrogate_lanes(__m128i x) noexcept {
  return _mm_cmpeq_epi16(_mm_and_si128(x, _mm_set1_epi16(static_cast<short>(0xf800))), _mm_set1_epi16(0xd800 - 0x8000));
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
  // Each 64-bit sum is below 2^20, so its low 32 bits are all of it: read
  // that way, the same instructions serve 32-bit x86, which has no move of
  // a 64-bit lane to a register.
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(v)) +
         static_cast<std::size_t>(static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(v, v))));
}

// Sixteen zero bytes, then sixteen of 0xff: the 16 bytes at kTail + k,
// as a mask, keep the last k bytes of a vector.
alignas(16) inline constexpr unsigned char kTail[32] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

inline __m128i tail_mask(std::size_t bytes) noexcept {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kTail + bytes));
}

inline UnitScan scan_bytes(const std::uint8_t* s, std::size_t n, std::uint8_t* bits) noexcept {
  if (n < 16) return scan_units_portable(s, n, bits);
  const auto load = [](const std::uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  const std::size_t whole = n - n % 16;
  std::size_t extra = 0;
  for (std::size_t i = 0; i != whole;) {
    // 48 vectors of at most 5 a lane fit the lanes' bytes.
    const std::size_t stop = i + std::min<std::size_t>(whole - i, 48 * 16);
    __m128i sum = _mm_setzero_si128();
    for (; i != stop; i += 16) {
      const __m128i v = load(s + i);
      const __m128i control = control_bytes(v), quote = quote_bytes(v);
      sum = _mm_add_epi8(sum, escape_extra_bytes(control, quote));
      store_le<std::uint16_t>(bits + i / 8,
                              static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_or_si128(control, quote))));
    }
    extra += sum_lanes<true>(sum);
  }
  if (whole != n) {
    // The last bytes, in the vector that ends with them; its lanes that
    // were counted already are cleared.
    const std::size_t rest = n - whole;
    const __m128i v = load(s + n - 16);
    const __m128i control = control_bytes(v), quote = quote_bytes(v);
    extra += sum_lanes<true>(_mm_and_si128(tail_mask(rest), escape_extra_bytes(control, quote)));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, quote)));
    store_le<std::uint16_t>(bits + whole / 8, static_cast<std::uint16_t>(mask >> (16 - rest)));
  }
  return {extra, false};
}

// Units of two or four bytes, eight at a time as two-byte lanes, each
// lane summing what its units' escapes add.
template <class T>
inline UnitScan scan_wide_units(const T* s, std::size_t n, std::uint8_t* bits) noexcept {
  if (n < 8) return scan_units_portable(s, n, bits);
  const __m128i five = _mm_set1_epi16(5);
  // The quotation marks' all-ones lanes are subtracted: one each.
  const auto add_extra = [&](__m128i sum, __m128i control, __m128i quote) {
    return _mm_sub_epi16(_mm_add_epi16(sum, _mm_and_si128(control, five)), quote);
  };
  // One bit a lane, in the low eight bits.
  const auto lane_bits = [](__m128i control, __m128i quote) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(_mm_or_si128(control, quote), _mm_setzero_si128())));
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
      const __m128i control = control_lanes(x), quote = quote_lanes(x);
      sum = add_extra(sum, control, quote);
      surrogate = _mm_or_si128(surrogate, surrogate_lanes(x));
      bits[i / 8] = static_cast<std::uint8_t>(lane_bits(control, quote));
    }
    if (i != whole) {
      extra += sum_lanes<false>(sum);
      sum = _mm_setzero_si128();
    }
  }
  if (whole != n) {
    // The last units, in the step that ends with them; its lanes that were
    // counted already are cleared.
    const std::size_t rest = n - whole;
    const __m128i keep = tail_mask(rest * 2);
    const __m128i x = two_byte_lanes(s + n - 8);
    const __m128i control = _mm_and_si128(keep, control_lanes(x)), quote = _mm_and_si128(keep, quote_lanes(x));
    sum = add_extra(sum, control, quote);
    surrogate = _mm_or_si128(surrogate, _mm_and_si128(keep, surrogate_lanes(x)));
    bits[whole / 8] = static_cast<std::uint8_t>(lane_bits(control, quote) >> (8 - rest));
  }
  return {extra + sum_lanes<false>(sum), _mm_movemask_epi8(surrogate) != 0};
}
#endif

}  // namespace detail

// Scans the n code units at s (one, two or four bytes each), and writes
// at `bits` which of them need an escape: bit k % 8 of byte k / 8 for unit
// k, the bits past the last unit clear. Writes the (n + 7) / 8 bytes and
// may write one more, or, when nothing needs an escape, perhaps nothing;
// reads nothing outside the units.
template <class T>
inline UnitScan scan_units(const T* s, std::size_t n, std::uint8_t* bits) noexcept {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4, "code units of one, two or four bytes");
#if GLIMOR_SSE2
  if constexpr (sizeof(T) == 1) return detail::scan_bytes(s, n, bits);
  else return detail::scan_wide_units(s, n, bits);
#else
  return detail::scan_units_portable(s, n, bits);
#endif
}

}  // namespace glimor::simd
