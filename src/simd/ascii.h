// Whether bytes are all ASCII, eight at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simd/words.h"

namespace glimor::simd {

inline bool is_ascii(const char* s, std::size_t n) noexcept {
  std::uint64_t any = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) any |= load_le64(s + i);
  for (; i < n; ++i) any |= static_cast<unsigned char>(s[i]);
  return (any & kLaneHigh) == 0;
}

}  // namespace glimor::simd
