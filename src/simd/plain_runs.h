// Plain runs of string bytes, the bytes a JSON string holds as they are:
// the kernels that find, skip and copy them for string decoding, fragment
// validation and string escaping. A run ends at a special byte, one that
// needs an escape (simd/escape_rule.h).
#pragma once

#include "simd/escape_rule.h"
#include "simd/instruction_set.h"
#include "simd/words.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace glimor::simd {

namespace detail {

// Whether none of the n bytes at src is special, and with kCopy a copy of
// them at dst meanwhile (when one is, dst holds some unspecified part of
// the copy). Touches src[0, n) and dst[0, n) only: the tail and short
// strings are tested with loads that overlap instead of reading past the
// end, and whether a special byte lies in an overlap twice does not change
// the answer.
template <bool kCopy>
inline bool plain_bytes(char* dst, const std::uint8_t* src, std::size_t n) noexcept {
#if GLIMOR_SSE2
  const auto load16 = [](const std::uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  const auto store16 = [](char* at, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v); };
  if (n >= 16) {
    std::size_t i = 0;
    // Two vectors a round for long strings: half the loop's own work, and
    // a loop body whose speed depends less on where it happens to lie.
    for (; i + 32 < n; i += 32) {
      const __m128i v0 = load16(src + i), v1 = load16(src + i + 16);
      if (_mm_movemask_epi8(_mm_or_si128(detail::escape_bytes(v0), detail::escape_bytes(v1)))) return false;
      if constexpr (kCopy) {
        store16(dst + i, v0);
        store16(dst + i + 16, v1);
      }
    }
    for (; i + 16 < n; i += 16) {
      const __m128i v = load16(src + i);
      if (detail::escape_byte_mask(v)) return false;
      if constexpr (kCopy) store16(dst + i, v);
    }
    const __m128i last = load16(src + n - 16);
    if (detail::escape_byte_mask(last)) return false;
    if constexpr (kCopy) store16(dst + n - 16, last);
    return true;
  }
  if (n >= 8) {
    const __m128i head = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src));
    const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + n - 8));
    if (detail::escape_byte_mask(_mm_unpacklo_epi64(head, tail))) return false;
    if constexpr (kCopy) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), head);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + n - 8), tail);
    }
    return true;
  }
  if (n >= 4) {
    std::int32_t head, tail;
    std::memcpy(&head, src, 4);
    std::memcpy(&tail, src + n - 4, 4);
    // The upper eight lanes are zero and would read as control bytes.
    if (detail::escape_byte_mask(_mm_unpacklo_epi32(_mm_cvtsi32_si128(head), _mm_cvtsi32_si128(tail))) & 0xff)
      return false;
    if constexpr (kCopy) {
      std::memcpy(dst, &head, 4);
      std::memcpy(dst + n - 4, &tail, 4);
    }
    return true;
  }
#else
  if (n >= 8) {
    std::uint64_t w;
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      w = load_le64(src + i);
      if (detail::escape_bits(w)) return false;
      if constexpr (kCopy) store_le64(dst + i, w);
    }
    w = load_le64(src + n - 8);
    if (detail::escape_bits(w)) return false;
    if constexpr (kCopy) store_le64(dst + n - 8, w);
    return true;
  }
  if (n >= 4) {
    const auto head = load_le<std::uint32_t>(src);
    const auto tail = load_le<std::uint32_t>(src + n - 4);
    if (detail::escape_bits(head | (std::uint64_t{tail} << 32))) return false;
    if constexpr (kCopy) {
      store_le(dst, head);
      store_le(dst + n - 4, tail);
    }
    return true;
  }
#endif
  if (n > 0) {
    // Three bytes cover every length from one to three.
    const std::uint8_t a = src[0], b = src[n >> 1], c = src[n - 1];
    if (kNeedsEscape.is[a] | kNeedsEscape.is[b] | kNeedsEscape.is[c]) return false;
    if constexpr (kCopy) {
      dst[0] = static_cast<char>(a);
      dst[n >> 1] = static_cast<char>(b);
      dst[n - 1] = static_cast<char>(c);
    }
  }
  return true;
}

}  // namespace detail

// Copies the n bytes at src to dst and returns true when none of them is
// special; false, with dst holding some unspecified part of the copy, when
// one is. The common case of the serializer, where most strings need no
// escape, then costs one pass instead of a scan and a copy.
inline bool copy_if_plain(char* dst, const std::uint8_t* src, std::size_t n) noexcept {
  return detail::plain_bytes<true>(dst, src, n);
}

// copy_if_plain for n under 16, the usual length of a dict key, with the
// test inlined at the call: there the call would cost as much as the test.
[[gnu::always_inline, gnu::flatten]] inline bool copy_if_plain_short(char* dst, const std::uint8_t* src,
                                                                     std::size_t n) noexcept {
  if (n >= 16) __builtin_unreachable();
  return detail::plain_bytes<true>(dst, src, n);
}

// Whether none of the n bytes at src is special.
inline bool is_plain(const std::uint8_t* src, std::size_t n) noexcept {
  return detail::plain_bytes<false>(nullptr, src, n);
}

// The index of the first special byte, or `length` when there is none.
// *high_bits is nonzero exactly when a byte of 0x80 or above lies before the
// returned index. Never reads at or past `length`, like every kernel here:
// the tail is taken a byte at a time.
inline std::size_t find_special(const std::uint8_t* data, std::size_t length, unsigned* high_bits) noexcept {
  std::size_t i = 0;
  unsigned high = 0;
#if GLIMOR_SSE2
  while (length - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const unsigned mask = detail::escape_byte_mask(v);
    const unsigned top = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (mask != 0) {
      const unsigned at = static_cast<unsigned>(__builtin_ctz(mask));
      *high_bits = high | (top & ((1u << at) - 1));
      return i + at;
    }
    high |= top;
    i += 16;
  }
#else
  while (length - i >= 8) {
    const std::uint64_t w = load_le64(data + i);
    const std::uint64_t marks = detail::escape_bits(w);
    if (marks != 0) {
      // The lanes below the first mark.
      const std::uint64_t before = (marks & (0 - marks)) - 1;
      *high_bits = high | static_cast<unsigned>((w & before & kLaneHigh) != 0);
      return i + first_lane(marks);
    }
    high |= static_cast<unsigned>((w & kLaneHigh) != 0);
    i += 8;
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

// Returns 4 * floor(p / 4), where p is the index of the first special byte,
// or 4 * floor(length / 4) when there is none: callers that resume byte by
// byte need no more, and find_special's exact index serves them too.
inline std::size_t skip_safe_prefix(const std::uint8_t* data, std::size_t length) noexcept {
  unsigned high_bits;
  return find_special(data, length, &high_bits) & ~std::size_t{3};
}

// The bytes that copy_until_special takes in one step.
inline constexpr std::size_t kCopyStep = GLIMOR_SSE2 ? 16 : 8;

// One step of copying a string's plain bytes while looking for the special
// one that ends them: copies the kCopyStep bytes at src (all readable) to
// dst (room for as many) and sets *plain to how many of them come before
// the first special byte. The bytes copied from that one on are scratch,
// for the caller to overwrite. Returns whether none was special (*plain is
// then kCopyStep): a flag, since the caller only goes on after a whole step,
// rather than a count that would have to be compared. Adds to *high_bits a
// nonzero value when a byte of 0x80 or above lies among the plain ones.
// Copying as the scan goes is what makes escapes that lie close together
// cost one step each.
inline bool copy_until_special(std::uint8_t* dst, const std::uint8_t* src, std::size_t* plain,
                               unsigned* high_bits) noexcept {
#if GLIMOR_SSE2
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
  const unsigned special = detail::escape_byte_mask(v);
  const auto top = static_cast<unsigned>(_mm_movemask_epi8(v));
  if (special != 0) {
    const auto at = static_cast<unsigned>(__builtin_ctz(special));
    *high_bits |= top & ((1u << at) - 1);
    *plain = at;
    return false;
  }
  *high_bits |= top;
  *plain = 16;
  return true;
#else
  const std::uint64_t w = load_le64(src);
  store_le64(dst, w);
  const std::uint64_t marks = detail::escape_bits(w);
  if (marks == 0) {
    *high_bits |= static_cast<unsigned>((w & kLaneHigh) != 0);
    *plain = 8;
    return true;
  }
  const std::uint64_t before = (marks & (0 - marks)) - 1;
  *high_bits |= static_cast<unsigned>((w & before & kLaneHigh) != 0);
  *plain = first_lane(marks);
  return false;
#endif
}

}  // namespace glimor::simd
