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
// 0xff in every byte of each lane that holds a unit to escape.
template <class T>
inline __m128i escape_lanes(__m128i v) noexcept {
  if constexpr (sizeof(T) == 1) {
    return special_bytes(v);  // the same bytes as the plain-run scans'
  } else if constexpr (sizeof(T) == 2) {
    // Units below 0x20, unsigned: a saturating subtract of 0x1f leaves 0.
    const __m128i low = _mm_cmpeq_epi16(_mm_subs_epu16(v, _mm_set1_epi16(0x1f)), _mm_setzero_si128());
    return _mm_or_si128(low, _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16('"')),
                                          _mm_cmpeq_epi16(v, _mm_set1_epi16('\\'))));
  } else {
    // Code points end at 0x10ffff: a signed comparison is exact.
    const __m128i low = _mm_cmplt_epi32(v, _mm_set1_epi32(0x20));
    return _mm_or_si128(low, _mm_or_si128(_mm_cmpeq_epi32(v, _mm_set1_epi32('"')),
                                          _mm_cmpeq_epi32(v, _mm_set1_epi32('\\'))));
  }
}
#endif

}  // namespace detail

// For the kBlockUnits<T> units at s: bit b set for every byte b of each
// unit that needs an escape (sizeof(T) bits a unit, so unit k needs one
// when bit k * sizeof(T) is set). Reads exactly the 64 bytes of the block.
template <class T>
inline std::uint64_t escape_mask(const T* s) noexcept {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4, "code units of one, two or four bytes");
#if GLIMOR_SSE2
  std::uint64_t bits = 0;
  for (int k = 0; k != 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s) + k);
    bits |= static_cast<std::uint64_t>(_mm_movemask_epi8(detail::escape_lanes<T>(v))) << (16 * k);
  }
  return bits;
#else
  constexpr std::uint64_t unit_bits = (std::uint64_t{1} << sizeof(T)) - 1;
  std::uint64_t bits = 0;
  for (std::size_t k = 0; k != kBlockUnits<T>; ++k)
    if (detail::needs_escape(s[k])) bits |= unit_bits << (k * sizeof(T));
  return bits;
#endif
}

}  // namespace glimor::simd
