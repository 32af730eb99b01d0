#pragma once

#include <cfloat>
#include <cstdint>

namespace glimor::number {

// Powers of ten that are exact doubles: 5^22 < 2^53, so 10^k for k <= 22 has
// at most 53 significant bits.  Built by repeated exact multiplication.
struct ExactPowersOfTen {
  double value[23];
  constexpr ExactPowersOfTen() : value{} {
    double p = 1.0;
    for (int k = 0; k < 23; ++k) {
      value[k] = p;
      p *= 10.0;
    }
  }
};
inline constexpr ExactPowersOfTen kExactPowersOfTen{};

// Clinger's observation: when both w and 10^|q| are exact doubles, one IEEE
// multiplication or division rounds w * 10^q correctly (to nearest, ties to
// even).  Beyond 10^22 a few more cases qualify when w * 10^(q - 22) is still
// an exact integer below 2^53.  Returns false when the case does not qualify.
//
// This needs each operation to round to double precision on its own, which
// holds wherever FLT_EVAL_METHOD is 0 (SSE2 on x86-64, every AArch64 target).
inline bool fast_path(std::uint64_t w, std::int64_t q, double* out) noexcept {
#if FLT_EVAL_METHOD == 0
  constexpr std::uint64_t kExactIntegerLimit = std::uint64_t{1} << 53;
  if (w > kExactIntegerLimit || q < -22 || q > 22 + 15) return false;
  if (q < 0) {
    *out = static_cast<double>(w) / kExactPowersOfTen.value[-q];
    return true;
  }
  if (q <= 22) {
    *out = static_cast<double>(w) * kExactPowersOfTen.value[q];
    return true;
  }
  // Each step keeps the product an exact integer no larger than 2^53.
  for (std::int64_t k = q - 22; k > 0; --k) {
    if (w > kExactIntegerLimit / 10) return false;
    w *= 10;
  }
  *out = static_cast<double>(w) * kExactPowersOfTen.value[22];
  return true;
#else
  (void)w;
  (void)q;
  (void)out;
  return false;
#endif
}

}  // namespace glimor::number
