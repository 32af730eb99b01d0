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

// A run of whitespace from p, which is not at the end and holds a byte no
// greater than a space. Indentation repeats one byte, a space or a tab, so
// the run is taken as stretches of one repeated byte each, a vector at a
// time with that byte broadcast (spaces, the usual byte, with a constant):
// one stretch for most indentation, more where whitespace bytes mix (a
// blank line, tabs then spaces). Out of line: inlined into the parsing
// engine, the vector constants would be set up on every entry to it, which
// a call on a small document pays in full.
[[gnu::noinline]] inline const std::uint8_t* skip_whitespace_run(const std::uint8_t* p,
                                                                 const std::uint8_t* end) noexcept {
  std::uint8_t fill = *p;
  for (;;) {
    if (fill != ' ' && !is_whitespace(fill)) return p;
#if GLIMOR_SSE2
    const __m128i repeated = fill == ' ' ? _mm_set1_epi8(' ') : _mm_set1_epi8(static_cast<char>(fill));
    while (end - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const unsigned other = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, repeated))) ^ 0xffff;
      if (other) {
        p += __builtin_ctz(other);
        goto stretch_ended;
      }
      p += 16;
    }
#else
    while (end - p >= 8) {
      const std::uint64_t other = ~lanes_equal(load_le64(p), fill) & kLaneHigh;
      if (other) {
        p += first_lane(other);
        goto stretch_ended;
      }
      p += 8;
    }
#endif
    for (; p != end; ++p)
      if (*p != fill) goto stretch_ended;
    return p;
  stretch_ended:
    // p is before the end: a byte that differs from the stretch's was found.
    fill = *p;
    if (fill > 0x20) return p;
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
