// ASCII bytes: whether a text is all ASCII, and ASCII widened into the code
// units of a str of one, two or four bytes per character.
#pragma once

#include "simd/instruction_set.h"
#include "simd/words.h"

#include <cstddef>
#include <cstdint>

namespace glimor::simd {

inline bool is_ascii(const char* s, std::size_t n) noexcept {
  std::uint64_t any = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) any |= load_le64(s + i);
  for (; i < n; ++i) any |= static_cast<unsigned char>(s[i]);
  return (any & kLaneHigh) == 0;
}

namespace detail {

#if GLIMOR_SSE2
// Stores 16 ASCII bytes as 16 code units of type T.
template <class T>
inline void store_ascii16(T* dst, __m128i v) noexcept {
  const __m128i zero = _mm_setzero_si128();
  if constexpr (sizeof(T) == 1) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
  } else if constexpr (sizeof(T) == 2) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 8), _mm_unpackhi_epi8(v, zero));
  } else {
    const __m128i lo = _mm_unpacklo_epi8(v, zero);
    const __m128i hi = _mm_unpackhi_epi8(v, zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi16(lo, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4), _mm_unpackhi_epi16(lo, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 8), _mm_unpacklo_epi16(hi, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 12), _mm_unpackhi_epi16(hi, zero));
  }
}
#endif

}  // namespace detail

// Widens the n ASCII bytes at src into code units at dst and returns the
// end of them.
template <class T>
inline T* widen_ascii(const unsigned char* src, std::size_t n, T* dst) noexcept {
#if GLIMOR_SSE2
  for (; n >= 16; n -= 16, src += 16, dst += 16)
    detail::store_ascii16(dst, _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
#endif
  for (std::size_t k = 0; k != n; ++k) dst[k] = src[k];
  return dst + n;
}

}  // namespace glimor::simd
