// ASCII bytes: whether a text is all ASCII, and bytes (ASCII, or the
// Latin-1 characters of a one-byte str) widened into the code units of a
// str of one, two or four bytes per character.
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
// Stores the low `kUnits` (4, 8 or 16) bytes of v as as many code units of
// type T, each byte zero-extended.
template <class T, int kUnits>
inline void store_widened(T* dst, __m128i v) noexcept {
  const __m128i zero = _mm_setzero_si128();
  const auto store = [](void* at, __m128i x) { _mm_storeu_si128(static_cast<__m128i*>(at), x); };
  if constexpr (sizeof(T) == 1) {
    if constexpr (kUnits == 16) store(dst, v);
    else if constexpr (kUnits == 8) _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), v);
    else store_le<std::uint32_t>(dst, static_cast<std::uint32_t>(_mm_cvtsi128_si32(v)));
  } else if constexpr (sizeof(T) == 2) {
    const __m128i lo = _mm_unpacklo_epi8(v, zero);
    if constexpr (kUnits == 4) _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), lo);
    else store(dst, lo);
    if constexpr (kUnits == 16) store(dst + 8, _mm_unpackhi_epi8(v, zero));
  } else {
    const __m128i lo = _mm_unpacklo_epi8(v, zero);
    store(dst, _mm_unpacklo_epi16(lo, zero));
    if constexpr (kUnits >= 8) store(dst + 4, _mm_unpackhi_epi16(lo, zero));
    if constexpr (kUnits == 16) {
      const __m128i hi = _mm_unpackhi_epi8(v, zero);
      store(dst + 8, _mm_unpacklo_epi16(hi, zero));
      store(dst + 12, _mm_unpackhi_epi16(hi, zero));
    }
  }
}
#endif

}  // namespace detail

// Widens the n bytes at src, each one character (ASCII, or Latin-1 from a
// one-byte str), into code units at dst and returns the end of them. Writes
// dst[0, n) only: a length that is no multiple of the step ends with one
// more step over the last bytes, which stores some units twice with the
// same values, so that the short runs between a str result's spans cost a
// step or two rather than a byte at a time.
template <class T>
inline T* widen_bytes(const unsigned char* src, std::size_t n, T* dst) noexcept {
#if GLIMOR_SSE2
  const auto load16 = [](const unsigned char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  const auto load8 = [](const unsigned char* at) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)); };
  const auto load4 = [](const unsigned char* at) {
    return _mm_cvtsi32_si128(static_cast<int>(load_le<std::uint32_t>(at)));
  };
  if (n >= 16) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) detail::store_widened<T, 16>(dst + i, load16(src + i));
    if (i != n) detail::store_widened<T, 16>(dst + n - 16, load16(src + n - 16));
    return dst + n;
  }
  if (n >= 8) {
    detail::store_widened<T, 8>(dst, load8(src));
    detail::store_widened<T, 8>(dst + n - 8, load8(src + n - 8));
    return dst + n;
  }
  if (n >= 4) {
    detail::store_widened<T, 4>(dst, load4(src));
    detail::store_widened<T, 4>(dst + n - 4, load4(src + n - 4));
    return dst + n;
  }
#endif
  for (std::size_t k = 0; k != n; ++k) dst[k] = src[k];
  return dst + n;
}

}  // namespace glimor::simd
