// The special-byte scans of string decoding, fragment validation and string
// escaping. A byte is special when it is a double quote, a backslash
// or a control byte below 0x20.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace glimor::simd {

namespace detail {

// Bytes of a 64-bit word that are special, as the high bit of each byte.
// Exact per byte (no borrow between lanes), so it gives the same answer as
// the vector tests and serves targets without SSE2 and the 4-byte tail.
inline std::uint64_t special_bits(std::uint64_t w) noexcept {
  constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  auto zero_bytes = [](std::uint64_t x) {
    // High bit set exactly where the byte of x is zero.
    return ~(((x & kLow7) + kLow7) | x | kLow7);
  };
  std::uint64_t quote = zero_bytes(w ^ 0x2222222222222222ULL);
  std::uint64_t slash = zero_bytes(w ^ 0x5c5c5c5c5c5c5c5cULL);
  // A byte below 0x20 has its top three bits clear.
  std::uint64_t control = zero_bytes(w & 0xe0e0e0e0e0e0e0e0ULL);
  return (quote | slash | control) & kHigh;
}

}  // namespace detail

#if defined(__SSE2__)
namespace detail {

// One bit per special byte of the 16 lanes of v.
inline unsigned special_mask(__m128i v) noexcept {
  const __m128i quote = _mm_set1_epi8(0x22);
  const __m128i slash = _mm_set1_epi8(0x5c);
  const __m128i unit_separator = _mm_set1_epi8(0x1f);
  // max(b, 0x1f) == 0x1f exactly for the control bytes b <= 0x1f.
  const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, unit_separator), unit_separator);
  const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)), control);
  return static_cast<unsigned>(_mm_movemask_epi8(special));
}

}  // namespace detail
#endif

// Returns 4 * floor(p / 4), where p is the index of the first special byte,
// or 4 * floor(length / 4) when there is none. Never reads at or past
// `length`. Callers resume byte by byte at the returned index: at most three
// plain bytes lie between it and the first special byte.
inline std::size_t skip_safe_prefix(const std::uint8_t* data, std::size_t length) noexcept {
  std::size_t i = 0;
  const std::size_t full = length & ~std::size_t{7};
#if defined(__SSE2__)
  // Two 8-byte blocks per 16-byte load while at least 16 bytes of full
  // blocks remain: the index is the same as testing the blocks one by one,
  // because a special byte in the first half stops at the first half.
  while (i + 16 <= full) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    unsigned mask = detail::special_mask(v);
    if (mask != 0) {
      if ((mask & 0xff) == 0) i += 8;
      goto window;
    }
    i += 16;
  }
  if (i < full) {
    // The last full block: an 8-byte load leaves the upper lanes zero, which
    // would read as control bytes, so only the low eight bits count.
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + i));
    if (detail::special_mask(v) & 0xff) goto window;
    i += 8;
  }
window:
  if (length - i > 3) {
    std::int32_t w;
    std::memcpy(&w, data + i, 4);
    const __m128i v = _mm_cvtsi32_si128(w);
    if ((detail::special_mask(v) & 0xf) == 0) i += 4;
  }
#else
  while (i < full) {
    std::uint64_t w;
    std::memcpy(&w, data + i, 8);
    if (detail::special_bits(w)) break;
    i += 8;
  }
  if (length - i > 3) {
    std::uint32_t w;
    std::memcpy(&w, data + i, 4);
    if (detail::special_bits(w | 0x4141414100000000ULL) == 0) i += 4;
  }
#endif
  return i;
}

// The index of the first special byte, or `length` when there is none; the
// string decoder's way to the end of a string, one step where
// skip_safe_prefix stops up to three bytes short. *high_bits is nonzero
// exactly when a byte of 0x80 or above lies before the returned index.
inline std::size_t find_special(const std::uint8_t* data, std::size_t length, unsigned* high_bits) noexcept {
  std::size_t i = 0;
  unsigned high = 0;
#if defined(__SSE2__)
  while (length - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const unsigned mask = detail::special_mask(v);
    const unsigned top = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (mask != 0) {
      const unsigned at = static_cast<unsigned>(__builtin_ctz(mask));
      *high_bits = high | (top & ((1u << at) - 1));
      return i + at;
    }
    high |= top;
    i += 16;
  }
#endif
  for (; i < length; ++i) {
    const std::uint8_t c = data[i];
    if (c == 0x22 || c == 0x5c || c < 0x20) break;
    high |= c & 0x80;
  }
  *high_bits = high;
  return i;
}

}  // namespace glimor::simd
