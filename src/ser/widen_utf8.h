// UTF-8 text that is known to be valid, widened into the code units of a
// str of one, two or four bytes per character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace glimor::ser {

namespace detail {

#if defined(__SSE2__)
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

// Decodes the n bytes at src, which must be valid UTF-8 whose every
// character fits in T, into code units at dst, and returns the end of them.
// dst_end bounds the room there: units between the returned end and dst_end
// may be overwritten. The serializer's own output is such text: the UTF-8
// forms that the interpreter made of str objects, and ASCII.
template <class T>
T* widen_utf8(const unsigned char* src, std::size_t n, T* dst, T* const dst_end) noexcept {
  const unsigned char* s = src;
  const unsigned char* const end = src + n;
  while (s != end) {
#if defined(__SSE2__)
    // JSON text is mostly ASCII even around non-ASCII strings: keys,
    // numbers and punctuation widen 16 bytes at a time.
    while (end - s >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(v));
      if (mask != 0) {
        // The ASCII bytes before the first lead byte. When there is room,
        // the whole block is widened: the units past them are overwritten
        // by what follows.
        const unsigned ascii = static_cast<unsigned>(__builtin_ctz(mask));
        if (dst_end - dst >= 16) {
          detail::store_ascii16(dst, v);
        } else {
          for (unsigned k = 0; k != ascii; ++k) dst[k] = s[k];
        }
        s += ascii;
        dst += ascii;
        break;
      }
      detail::store_ascii16(dst, v);
      s += 16;
      dst += 16;
    }
    if (s == end) break;
#endif
    // A run of characters up to the next ASCII byte, which is where text in
    // other scripts usually pauses.
    do {
      const std::uint32_t c = *s;
      if (c < 0x80) {
        *dst++ = static_cast<T>(c);
        s += 1;
      } else if (c < 0xe0) {
        *dst++ = static_cast<T>(((c & 0x1f) << 6) | (s[1] & 0x3f));
        s += 2;
      } else if (c < 0xf0) {
        *dst++ = static_cast<T>(((c & 0x0f) << 12) | ((s[1] & 0x3fu) << 6) | (s[2] & 0x3f));
        s += 3;
      } else {
        *dst++ = static_cast<T>(((c & 0x07) << 18) | ((s[1] & 0x3fu) << 12) | ((s[2] & 0x3fu) << 6) |
                                (s[3] & 0x3f));
        s += 4;
      }
    } while (s != end && *s >= 0x80);
  }
  return dst;
}

}  // namespace glimor::ser
