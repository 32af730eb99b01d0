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

// The bytes that widen_ascii takes in one step.
inline constexpr std::size_t kWidenStep = GLIMOR_SSE2 ? 16 : 8;

// One step of widening: the ASCII bytes at the start of the kWidenStep bytes
// at src (all readable) become code units at dst, and both pointers move
// past them. Returns whether the whole step was ASCII; the caller goes on
// to the next step only then, so the answer is a flag rather than a count
// that would have to be compared. With room for a whole step before
// dst_end, the whole step is widened, the units past the ASCII ones being
// scratch for the caller to overwrite; with less, only the ASCII ones are
// written. All-ASCII steps need no room test: their units are the caller's.
template <class T>
inline bool widen_ascii(T*& dst, const unsigned char*& src, const T* dst_end) noexcept {
#if GLIMOR_SSE2
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const auto mask = static_cast<unsigned>(_mm_movemask_epi8(v));
  if (mask == 0) {
    detail::store_ascii16(dst, v);
    src += 16;
    dst += 16;
    return true;
  }
  const auto ascii = static_cast<unsigned>(__builtin_ctz(mask));
  if (dst_end - dst >= 16) {
    detail::store_ascii16(dst, v);
  } else {
    for (unsigned k = 0; k != ascii; ++k) dst[k] = src[k];
  }
#else
  const std::uint64_t high = load_le64(src) & kLaneHigh;
  if (high == 0 || dst_end - dst >= 8) {
    for (std::size_t k = 0; k != 8; ++k) dst[k] = src[k];
  }
  if (high == 0) {
    src += 8;
    dst += 8;
    return true;
  }
  const std::size_t ascii = first_lane(high);
  if (dst_end - dst < 8) {
    for (std::size_t k = 0; k != ascii; ++k) dst[k] = src[k];
  }
#endif
  src += ascii;
  dst += ascii;
  return false;
}

}  // namespace glimor::simd
