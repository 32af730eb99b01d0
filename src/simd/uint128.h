// Unsigned 128-bit integers for the number codecs: the full product of two
// 64-bit words, and the shifts, masks, sums and comparisons that rounding
// such a product takes. Where the compiler has a 128-bit integer type
// (GCC and Clang on every 64-bit target) Uint128 is that type, whose
// product is the processor's own widening multiply. Where it has none (the
// 32-bit targets) Uint128 is Words128, a pair of 64-bit words with the same
// operators, so the codecs are written once for both.
//
// Words128 is defined on every target so that the native tests can check it
// against the built-in type on the machines that have both; defining
// GLIMOR_NO_INT128 makes the codecs use it there too.
#pragma once

#include <compare>
#include <cstdint>

#if defined(__SIZEOF_INT128__) && !defined(GLIMOR_NO_INT128)
#define GLIMOR_HAVE_INT128 1
#else
#define GLIMOR_HAVE_INT128 0
#endif

namespace glimor::simd {

// A 128-bit unsigned integer as two words. Arithmetic wraps modulo 2^128
// like the built-in type's; a shift count must be below 128.
class Words128 {
 public:
  constexpr Words128() noexcept = default;
  // Implicit, as the built-in type converts from a word: mixed expressions
  // such as `rest + slack` read the same for both.
  constexpr Words128(std::uint64_t low) noexcept : high_(0), low_(low) {}
  constexpr Words128(std::uint64_t high, std::uint64_t low) noexcept : high_(high), low_(low) {}

  constexpr std::uint64_t high() const noexcept { return high_; }
  constexpr std::uint64_t low() const noexcept { return low_; }
  // The low word, as a cast to a word truncates the built-in type.
  constexpr explicit operator std::uint64_t() const noexcept { return low_; }

  // a * b in full, from four 32x32-bit products, each one multiply on a
  // 32-bit processor. The middle sum cannot overflow: it is at most
  // 2 * (2^32 - 1) + (2^32 - 1)^2 < 2^64.
  static constexpr Words128 product(std::uint64_t a, std::uint64_t b) noexcept {
    constexpr std::uint64_t kLow32 = 0xffffffffu;
    const std::uint64_t a_low = a & kLow32, a_high = a >> 32;
    const std::uint64_t b_low = b & kLow32, b_high = b >> 32;
    const std::uint64_t low_low = a_low * b_low;
    const std::uint64_t low_high = a_low * b_high;
    const std::uint64_t high_low = a_high * b_low;
    const std::uint64_t high_high = a_high * b_high;
    const std::uint64_t middle = (low_low >> 32) + (low_high & kLow32) + high_low;
    return {high_high + (low_high >> 32) + (middle >> 32), (middle << 32) | (low_low & kLow32)};
  }

  friend constexpr Words128 operator+(Words128 a, Words128 b) noexcept {
    const std::uint64_t low = a.low_ + b.low_;
    return {a.high_ + b.high_ + (low < a.low_ ? 1 : 0), low};
  }
  friend constexpr Words128 operator-(Words128 a, Words128 b) noexcept {
    return {a.high_ - b.high_ - (a.low_ < b.low_ ? 1 : 0), a.low_ - b.low_};
  }
  friend constexpr Words128 operator&(Words128 a, Words128 b) noexcept { return {a.high_ & b.high_, a.low_ & b.low_}; }
  friend constexpr Words128 operator|(Words128 a, Words128 b) noexcept { return {a.high_ | b.high_, a.low_ | b.low_}; }
  friend constexpr Words128 operator^(Words128 a, Words128 b) noexcept { return {a.high_ ^ b.high_, a.low_ ^ b.low_}; }

  // A shift by 64 or more moves one word into the other; a shift by 0 is
  // kept apart because a word shifted by 64 is undefined, not zero.
  friend constexpr Words128 operator<<(Words128 a, int n) noexcept {
    if (n == 0) return a;
    if (n >= 64) return {a.low_ << (n - 64), 0};
    return {(a.high_ << n) | (a.low_ >> (64 - n)), a.low_ << n};
  }
  friend constexpr Words128 operator>>(Words128 a, int n) noexcept {
    if (n == 0) return a;
    if (n >= 64) return {0, a.high_ >> (n - 64)};
    return {a.high_ >> n, (a.low_ >> n) | (a.high_ << (64 - n))};
  }

  // The high word is declared first, so member-wise order is numeric order.
  friend constexpr bool operator==(Words128, Words128) noexcept = default;
  friend constexpr std::strong_ordering operator<=>(Words128, Words128) noexcept = default;

 private:
  std::uint64_t high_ = 0;
  std::uint64_t low_ = 0;
};

constexpr std::uint64_t high_word(Words128 v) noexcept { return v.high(); }
constexpr std::uint64_t low_word(Words128 v) noexcept { return v.low(); }

#if GLIMOR_HAVE_INT128
__extension__ typedef unsigned __int128 Uint128;

constexpr std::uint64_t high_word(Uint128 v) noexcept { return static_cast<std::uint64_t>(v >> 64); }
constexpr std::uint64_t low_word(Uint128 v) noexcept { return static_cast<std::uint64_t>(v); }

// a * b in full.
constexpr Uint128 multiply_wide(std::uint64_t a, std::uint64_t b) noexcept { return static_cast<Uint128>(a) * b; }
#else
using Uint128 = Words128;

// a * b in full.
constexpr Uint128 multiply_wide(std::uint64_t a, std::uint64_t b) noexcept { return Words128::product(a, b); }
#endif

// The high word of a * b.
constexpr std::uint64_t multiply_high(std::uint64_t a, std::uint64_t b) noexcept {
  return high_word(multiply_wide(a, b));
}

}  // namespace glimor::simd
