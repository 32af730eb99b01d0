// Machine words as rows of byte lanes. Lane i of a word is always the byte
// at offset i in memory and sits in bits 8i to 8i + 7, whatever the
// machine's byte order: words are loaded and stored here in little-endian
// order, so that a lane found by counting trailing zero bits, or a digit
// placed in the low byte, means the same on x86-64, AArch64 and s390x.
// This is the one place that knows the byte order; everything that treats
// bytes as parts of a word goes through it.
#pragma once

#include "simd/uint128.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace glimor::simd {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "bytes of mixed-endian words have no single order to convert from");

namespace detail {

template <class T>
constexpr T byte_swap(T v) noexcept {
  if constexpr (sizeof(T) == 2) return __builtin_bswap16(v);
  else if constexpr (sizeof(T) == 4) return __builtin_bswap32(v);
  else return __builtin_bswap64(v);
}

template <class T>
constexpr T little_endian(T v) noexcept {
  if constexpr (std::endian::native == std::endian::big) return byte_swap(v);
  return v;
}

}  // namespace detail

// The sizeof(T) bytes at p as a word, the first byte in the lowest lane.
template <class T>
inline T load_le(const void* p) noexcept {
  T v;
  std::memcpy(&v, p, sizeof v);
  return detail::little_endian(v);
}

inline std::uint64_t load_le64(const void* p) noexcept { return load_le<std::uint64_t>(p); }

// Writes the lanes of v to p, the lowest lane first.
template <class T>
inline void store_le(void* p, T v) noexcept {
  v = detail::little_endian(v);
  std::memcpy(p, &v, sizeof v);
}

inline void store_le64(void* p, std::uint64_t v) noexcept { store_le(p, v); }

inline void store_le128(void* p, Uint128 v) noexcept {
  store_le64(p, low_word(v));
  store_le64(static_cast<char*>(p) + 8, high_word(v));
}

inline constexpr std::uint64_t kLaneHigh = 0x8080808080808080ULL;

// Every lane set to byte c.
constexpr std::uint64_t broadcast(std::uint8_t c) noexcept { return 0x0101010101010101ULL * c; }

// The high bit of each lane of w that is zero, and nothing else. Exact lane
// by lane (no borrow runs from one lane into the next), so the lowest mark
// and every other mark can be trusted.
constexpr std::uint64_t zero_lanes(std::uint64_t w) noexcept {
  constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;
  return ~(((w & kLow7) + kLow7) | w | kLow7);
}

// The high bit of each lane of w that equals c.
constexpr std::uint64_t lanes_equal(std::uint64_t w, std::uint8_t c) noexcept { return zero_lanes(w ^ broadcast(c)); }

// The index of the lowest lane of marks (nonzero) that is not zero.
inline unsigned first_lane(std::uint64_t marks) noexcept { return static_cast<unsigned>(std::countr_zero(marks)) / 8; }

}  // namespace glimor::simd
