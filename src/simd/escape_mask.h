// Which bytes of a block of text need a JSON escape (the quotation mark, the
// backslash and the control characters): the escape writer of the str
// result finds them all at once and copies the runs between them whole,
// instead of asking of every byte. Used for text that nothing has scanned
// before: the strs of a str result come with their escapes noted by
// simd/unit_scan.h.
#pragma once

#include "simd/escape_rule.h"
#include "simd/instruction_set.h"

#include <cstddef>
#include <cstdint>

namespace glimor::simd {

// For the 64 bytes at s: bit k set when byte k needs an escape. Reads
// exactly those bytes.
inline std::uint64_t escape_mask(const std::uint8_t* s) noexcept {
  std::uint64_t bits = 0;
#if GLIMOR_SSE2
  for (int k = 0; k != 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s) + k);
    bits |= static_cast<std::uint64_t>(detail::escape_byte_mask(v)) << (16 * k);
  }
#else
  for (std::size_t k = 0; k != 64; ++k)
    if (needs_escape(s[k])) bits |= std::uint64_t{1} << k;
#endif
  return bits;
}

}  // namespace glimor::simd
