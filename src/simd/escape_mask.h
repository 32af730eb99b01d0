// Which code units of a block of text need a JSON escape (the quotation
// mark, the backslash and the control characters), for units of one, two or
// four bytes: the escape writer of the str result finds them all at once
// and copies the runs between them whole, instead of asking of every unit.
#pragma once

#include "simd/instruction_set.h"
#include "simd/plain_runs.h"

#include <cstddef>
#include <cstdint>

namespace glimor::simd {

// The units in one block: 64 bytes' worth.
template <class T>
inline constexpr std::size_t kBlockUnits = 64 / sizeof(T);

namespace detail {

template <class T>
inline bool needs_escape(T c) noexcept {
  return c < 0x20 || c == '"' || c == '\\';
}

#if GLIMOR_SSE2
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
// character, and where it is the quotation mark or the backslash.
inline __m128i control_lanes(__m128i x) noexcept {
  return _mm_cmplt_epi16(x, _mm_set1_epi16(static_cast<short>(0x8000 + 0x20)));
}
inline __m128i quote_lanes(__m128i x) noexcept {
  return _mm_or_si128(_mm_cmpeq_epi16(x, _mm_set1_epi16(static_cast<short>(0x8000 + '"'))),
                      _mm_cmpeq_epi16(x, _mm_set1_epi16(static_cast<short>(0x8000 + '\\'))));
}
#endif

}  // namespace detail

// For the kBlockUnits<T> units at s: bit k set when unit k needs an escape.
// Reads exactly the 64 bytes of the block.
template <class T>
inline std::uint64_t escape_mask(const T* s) noexcept {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4, "code units of one, two or four bytes");
#if GLIMOR_SSE2
  std::uint64_t bits = 0;
  if constexpr (sizeof(T) == 1) {
    for (int k = 0; k != 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s) + k);
      bits |= static_cast<std::uint64_t>(_mm_movemask_epi8(detail::special_bytes(v))) << (16 * k);
    }
  } else {
    // Two vectors of lanes at a time, their masks packed to one byte a unit.
    for (std::size_t k = 0; k != kBlockUnits<T>; k += 16) {
      const __m128i a = detail::two_byte_lanes(s + k);
      const __m128i b = detail::two_byte_lanes(s + k + 8);
      const __m128i escape_a = _mm_or_si128(detail::control_lanes(a), detail::quote_lanes(a));
      const __m128i escape_b = _mm_or_si128(detail::control_lanes(b), detail::quote_lanes(b));
      bits |= static_cast<std::uint64_t>(_mm_movemask_epi8(_mm_packs_epi16(escape_a, escape_b))) << k;
    }
  }
  return bits;
#else
  std::uint64_t bits = 0;
  for (std::size_t k = 0; k != kBlockUnits<T>; ++k)
    if (detail::needs_escape(s[k])) bits |= std::uint64_t{1} << k;
  return bits;
#endif
}

}  // namespace glimor::simd
