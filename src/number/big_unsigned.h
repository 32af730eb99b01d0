#pragma once

#include "simd/uint128.h"

#include <cstdint>

namespace glimor::number {

// A non-negative integer of at most kLimbs * 64 bits kept in a fixed array, so
// the exact fallback runs on the stack without any allocation.  The caller
// sizes its numbers below the capacity (see exact_rounding.h); should an
// operation still not fit, it stops, sets `overflowed` and leaves the value
// meaningless rather than writing past the array.
class BigUnsigned {
 public:
  static constexpr int kLimbs = 48;

  explicit BigUnsigned(std::uint64_t value) noexcept {
    if (value != 0) limb_[size_++] = value;
  }

  bool overflowed() const noexcept { return overflowed_; }

  // this = this * factor + addend
  void multiply_add(std::uint64_t factor, std::uint64_t addend) noexcept {
    std::uint64_t carry = addend;
    for (int i = 0; i < size_; ++i) {
      const glimor::simd::Uint128 t = glimor::simd::multiply_wide(limb_[i], factor) + carry;
      limb_[i] = glimor::simd::low_word(t);
      carry = glimor::simd::high_word(t);
    }
    if (carry != 0) push(carry);
  }

  void multiply_pow5(std::int64_t exponent) noexcept {
    // 5^27 is the largest power of five below 2^64.
    constexpr std::uint64_t kPow5Step = 7450580596923828125u;
    for (; exponent >= 27; exponent -= 27) multiply_add(kPow5Step, 0);
    std::uint64_t rest = 1;
    for (; exponent > 0; --exponent) rest *= 5;
    if (rest != 1) multiply_add(rest, 0);
  }

  void shift_left(std::int64_t bits) noexcept {
    if (size_ == 0 || bits == 0) return;
    if (bits >= std::int64_t{kLimbs} * 64) {
      overflowed_ = true;
      return;
    }
    const int limbs = static_cast<int>(bits / 64);
    const int rest = static_cast<int>(bits % 64);
    int top = size_ + limbs;
    std::uint64_t spill = rest == 0 ? 0 : limb_[size_ - 1] >> (64 - rest);
    if (top + (spill != 0) > kLimbs) {
      overflowed_ = true;
      return;
    }
    if (spill != 0) limb_[top] = spill;
    for (int i = size_ - 1; i > 0; --i) {
      limb_[i + limbs] = rest == 0 ? limb_[i] : (limb_[i] << rest) | (limb_[i - 1] >> (64 - rest));
    }
    limb_[limbs] = limb_[0] << rest;
    for (int i = 0; i < limbs; ++i) limb_[i] = 0;
    size_ = top + (spill != 0);
  }

  // -1, 0 or 1 as a is below, equal to or above b.
  friend int compare(const BigUnsigned& a, const BigUnsigned& b) noexcept {
    if (a.size_ != b.size_) return a.size_ < b.size_ ? -1 : 1;
    for (int i = a.size_ - 1; i >= 0; --i) {
      if (a.limb_[i] != b.limb_[i]) return a.limb_[i] < b.limb_[i] ? -1 : 1;
    }
    return 0;
  }

 private:
  void push(std::uint64_t limb) noexcept {
    if (size_ == kLimbs) {
      overflowed_ = true;
      return;
    }
    limb_[size_++] = limb;
  }

  // Little-endian limbs; limb_[size_ - 1] is nonzero whenever size_ > 0.
  std::uint64_t limb_[kLimbs];
  int size_ = 0;
  bool overflowed_ = false;
};

}  // namespace glimor::number
