// Runs of three-byte UTF-8 sequences, the bulk of text in East Asian
// scripts: decoded and checked several characters at a time.
#pragma once

#include "simd/instruction_set.h"
#include "simd/words.h"

#include <cstddef>
#include <cstdint>

namespace glimor::simd {

namespace detail {

// The character of the three-byte sequence in lanes 0 to 2 of w, or 0 when
// they hold none: its shape checked with one mask, its value for the
// overlong forms (below U+0800) and the surrogates (U+D800..U+DFFF).
inline std::uint32_t three_byte_character(std::uint32_t w) noexcept {
  if ((w & 0xc0c0f0) != 0x8080e0) return 0;
  const std::uint32_t cp = ((w & 0x0f) << 12) | ((w & 0x3f00) >> 2) | ((w >> 16) & 0x3f);
  return cp < 0x800 || cp - 0xd800 < 0x800 ? 0 : cp;
}

// The portable body, a sequence a word at a time; the text's last
// sequence, too near the end for a word, from its three bytes.
template <class T, bool kStore>
inline const std::uint8_t* three_byte_words(const std::uint8_t* s, const std::uint8_t* end,
                                            [[maybe_unused]] T* dst) noexcept {
  while (end - s >= 4) {
    const std::uint32_t cp = three_byte_character(load_le<std::uint32_t>(s));
    if (cp == 0) return s;
    if constexpr (kStore) *dst++ = static_cast<T>(cp);
    s += 3;
  }
  if (end - s == 3) {
    const std::uint32_t cp = three_byte_character(s[0] | (s[1] << 8) | (std::uint32_t{s[2]} << 16));
    if (cp == 0) return s;
    if constexpr (kStore) *dst = static_cast<T>(cp);
    s += 3;
  }
  return s;
}

#if GLIMOR_SSE2
// Four sequences at a time: SSSE3's byte shuffle puts each into a 32-bit
// lane, where the same mask and range tests as the word body run on all
// four at once. A group is taken only when all four pass, so nothing is
// stored for a sequence the word body would refuse. Reads the 16 bytes from
// s for a group of 12 and stops when fewer remain.
template <class T, bool kStore>
[[gnu::target("ssse3")]] const std::uint8_t* three_byte_groups(const std::uint8_t* s, const std::uint8_t* end,
                                                               [[maybe_unused]] T* dst) noexcept {
  const __m128i to_lanes = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i shape_mask = _mm_set1_epi32(0xc0c0f0), shape = _mm_set1_epi32(0x8080e0);
  while (end - s >= 16) {
    const __m128i w = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), to_lanes);
    const __m128i cp = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(_mm_and_si128(w, _mm_set1_epi32(0x0f)), 12),
                                                 _mm_srli_epi32(_mm_and_si128(w, _mm_set1_epi32(0x3f00)), 2)),
                                    _mm_and_si128(_mm_srli_epi32(w, 16), _mm_set1_epi32(0x3f)));
    // Signed compares are exact here: every value is below 2^16.
    const __m128i surrogate =
        _mm_and_si128(_mm_cmpgt_epi32(cp, _mm_set1_epi32(0xd7ff)), _mm_cmpgt_epi32(_mm_set1_epi32(0xe000), cp));
    const __m128i good = _mm_andnot_si128(surrogate, _mm_and_si128(_mm_cmpeq_epi32(_mm_and_si128(w, shape_mask), shape),
                                                                   _mm_cmpgt_epi32(cp, _mm_set1_epi32(0x7ff))));
    if (_mm_movemask_epi8(good) != 0xffff) break;
    if constexpr (kStore) {
      if constexpr (sizeof(T) == 2) {
        const __m128i low_halves = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_shuffle_epi8(cp, low_halves));
      } else {
        static_assert(sizeof(T) == 4, "a character of three bytes needs units of 16 bits or more");
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), cp);
      }
      dst += 4;
    }
    s += 12;
  }
  return s;
}

#endif

}  // namespace detail

// Decodes the three-byte sequences that follow one another from s, each of
// them well-formed (no overlong form, no surrogate), into one code unit each
// at dst (with kStore; without, nothing is stored). Returns the first byte
// not taken: the end, or the start of anything else, which the caller
// decodes or refuses by its own rules. Every byte read lies before end.
template <class T, bool kStore>
inline const std::uint8_t* decode_three_byte_run(const std::uint8_t* s, const std::uint8_t* end, T* dst) noexcept {
#if GLIMOR_SSE2
  if constexpr (sizeof(T) >= 2) {
    // A lone three-byte character in other text (a dash, a curly quote)
    // does not pay for the call and the constants.
    if (end - s >= 16 && (s[0] & 0xf0) == 0xe0 && kHaveSsse3) {
      const std::uint8_t* const from = s;
      s = detail::three_byte_groups<T, kStore>(s, end, dst);
      if constexpr (kStore) dst += (s - from) / 3;
    }
  }
#endif
  return detail::three_byte_words<T, kStore>(s, end, dst);
}

}  // namespace glimor::simd
