// Counts of the kinds of byte in UTF-8 text, from which the size and kind of
// the str that will hold it follow before a character is decoded.
#pragma once

#include "simd/instruction_set.h"

#include <cstddef>
#include <cstdint>

namespace glimor::simd {

struct Utf8ByteCounts {
  std::size_t continuation;   // 0x80..0xbf
  std::size_t three_or_four;  // 0xe0 and up: leads of three- and four-byte sequences
  std::size_t four;           // 0xf0 and up
  std::uint8_t widest;        // the largest byte
};

namespace detail {

// The portable body. The counters are bytes, added up every 255 bytes, so
// that the inner loop has no branch and the compiler can run it a vector at
// a time where there is one.
inline Utf8ByteCounts count_utf8_bytes_by_bytes(const std::uint8_t* s, std::size_t n) noexcept {
  Utf8ByteCounts counts{0, 0, 0, 0};
  for (std::size_t at = 0; at != n;) {
    const std::size_t block = n - at < 255 ? n - at : 255;
    std::uint8_t c = 0, t = 0, f = 0, w = 0;
    for (std::size_t i = 0; i != block; ++i) {
      const std::uint8_t b = s[at + i];
      c += (b & 0xc0) == 0x80;
      t += b >= 0xe0;
      f += b >= 0xf0;
      w = b > w ? b : w;
    }
    counts.continuation += c;
    counts.three_or_four += t;
    counts.four += f;
    counts.widest = w > counts.widest ? w : counts.widest;
    at += block;
  }
  return counts;
}

#if GLIMOR_SSE2
// From offset n: 16 - n lanes of 0, then lanes of 1.
alignas(32) inline constexpr unsigned char last_lanes[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                             1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

inline std::size_t sum_lanes(__m128i counters) noexcept {
  const __m128i halves = _mm_sad_epu8(counters, _mm_setzero_si128());
  return static_cast<std::size_t>(_mm_cvtsi128_si32(halves)) +
         static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(halves, halves)));
}
#endif

}  // namespace detail

// The counts for the n bytes at s. With SSE2 and 16 bytes or more, a vector
// at a time with counters of a byte per lane, added up every 255 vectors;
// the last vector is the text's last 16 bytes, its lanes already counted
// masked out (the largest byte needs no mask: counting one twice leaves the
// maximum as it is).
inline Utf8ByteCounts count_utf8_bytes(const std::uint8_t* s, std::size_t n) noexcept {
#if GLIMOR_SSE2
  if (n >= 16) {
    // Signed, 0x80..0xbf are the bytes below 0xc0; unsigned, a byte is at
    // least 0xe0 when its maximum with 0xe0 is itself.
    const __m128i below_c0 = _mm_set1_epi8(static_cast<char>(0xc0));
    const __m128i e0 = _mm_set1_epi8(static_cast<char>(0xe0)), f0 = _mm_set1_epi8(static_cast<char>(0xf0));
    Utf8ByteCounts counts{0, 0, 0, 0};
    __m128i widest = _mm_setzero_si128();
    std::size_t at = 0;
    while (n - at >= 16) {
      const std::size_t stop = at + ((n - at) / 16 < 255 ? (n - at) / 16 : 255) * 16;
      __m128i c = _mm_setzero_si128(), t = _mm_setzero_si128(), f = _mm_setzero_si128();
      for (; at != stop; at += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
        c = _mm_sub_epi8(c, _mm_cmpgt_epi8(below_c0, v));
        t = _mm_sub_epi8(t, _mm_cmpeq_epi8(_mm_max_epu8(v, e0), v));
        f = _mm_sub_epi8(f, _mm_cmpeq_epi8(_mm_max_epu8(v, f0), v));
        widest = _mm_max_epu8(widest, v);
      }
      counts.continuation += detail::sum_lanes(c);
      counts.three_or_four += detail::sum_lanes(t);
      counts.four += detail::sum_lanes(f);
    }
    if (at != n) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n - 16));
      // A compare gives 0xff in a lane that holds; masked with a 1 in each
      // lane not yet counted, the lanes add up to the count.
      const __m128i fresh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(detail::last_lanes + (n - at)));
      counts.continuation += detail::sum_lanes(_mm_and_si128(_mm_cmpgt_epi8(below_c0, v), fresh));
      counts.three_or_four += detail::sum_lanes(_mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, e0), v), fresh));
      counts.four += detail::sum_lanes(_mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, f0), v), fresh));
      widest = _mm_max_epu8(widest, v);
    }
    // The largest lane: each step folds the upper half onto the lower.
    widest = _mm_max_epu8(widest, _mm_srli_si128(widest, 8));
    widest = _mm_max_epu8(widest, _mm_srli_si128(widest, 4));
    widest = _mm_max_epu8(widest, _mm_srli_si128(widest, 2));
    widest = _mm_max_epu8(widest, _mm_srli_si128(widest, 1));
    counts.widest = static_cast<std::uint8_t>(_mm_cvtsi128_si32(widest));
    return counts;
  }
#endif
  return detail::count_utf8_bytes_by_bytes(s, n);
}

}  // namespace glimor::simd
