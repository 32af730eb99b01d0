// The whitespace that JSON allows between tokens: space, tab, line feed and
// carriage return.
#pragma once

#include "simd/instruction_set.h"
#include "simd/words.h"

#include <cstdint>

namespace glimor::simd {

// One compare and one bit test.
inline bool is_whitespace(std::uint8_t c) noexcept { return c <= 0x20 && ((0x100002600ULL >> c) & 1); }

namespace detail {

// A run of whitespace from p. Indentation is runs of spaces, so the vector
// step looks for spaces alone, with one constant; a line feed, tab or
// carriage return amid a run is stepped over by the byte test. Out of line:
// inlined into the parsing engine, the vector constant would be set up on
// every entry to it, which a call on a small document pays in full.
[[gnu::noinline]] inline const std::uint8_t* skip_whitespace_run(const std::uint8_t* p,
                                                                const std::uint8_t* end) noexcept {
  for (;;) {
#if GLIMOR_SSE2
    while (end - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const unsigned other = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')))) ^ 0xffff;
      if (other) {
        p += __builtin_ctz(other);
        goto not_space;
      }
      p += 16;
    }
#else
    while (end - p >= 8) {
      const std::uint64_t other = ~lanes_equal(load_le64(p), ' ') & kLaneHigh;
      if (other) {
        p += first_lane(other);
        goto not_space;
      }
      p += 8;
    }
#endif
    while (p != end && is_whitespace(*p)) ++p;
    return p;
  not_space:
    if (!is_whitespace(*p)) return p;
    ++p;
  }
}

}  // namespace detail

// The first byte at or after p that is not whitespace, or end.
inline const std::uint8_t* skip_whitespace(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  // Compact documents have no whitespace at all and indented ones mostly a
  // single space or a line feed followed by a run of indentation: the first
  // two cases cost a compare each, runs go a vector or a word at a time.
  if (p == end || *p > 0x20) return p;
  if (!is_whitespace(*p)) return p;
  if (++p == end || *p > 0x20) return p;
  return detail::skip_whitespace_run(p, end);
}

}  // namespace glimor::simd
