// The whitespace that JSON allows between tokens: space, tab, line feed and
// carriage return.
#pragma once

#include "simd/instruction_set.h"
#include "simd/words.h"

#include <cstdint>

namespace glimor::simd {

// One compare and one bit test.
inline bool is_whitespace(std::uint8_t c) noexcept { return c <= 0x20 && ((0x100002600ULL >> c) & 1); }

// The first byte at or after p that is not whitespace, or end.
inline const std::uint8_t* skip_whitespace(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  // Compact documents have no whitespace at all and indented ones mostly a
  // single space or a line feed followed by a run of indentation: the first
  // two cases cost a compare each, runs go a vector or a word at a time.
  if (p == end || *p > 0x20) return p;
  if (!is_whitespace(*p)) return p;
  if (++p == end || *p > 0x20) return p;
#if GLIMOR_SSE2
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i ws =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                     _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))));
    const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(ws)) & 0xffff;
    if (other) return p + __builtin_ctz(other);
    p += 16;
  }
#else
  while (end - p >= 8) {
    const std::uint64_t w = load_le64(p);
    const std::uint64_t ws = lanes_equal(w, ' ') | lanes_equal(w, '\n') | lanes_equal(w, '\r') | lanes_equal(w, '\t');
    const std::uint64_t other = ~ws & kLaneHigh;
    if (other) return p + first_lane(other);
    p += 8;
  }
#endif
  while (p != end && is_whitespace(*p)) ++p;
  return p;
}

}  // namespace glimor::simd
