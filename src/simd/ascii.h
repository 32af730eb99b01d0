// Whether bytes are all ASCII, eight at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace glimor::simd {

inline bool is_ascii(const char* s, std::size_t n) noexcept {
  std::uint64_t any = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s + i, 8);
    any |= w;
  }
  for (; i < n; ++i) any |= static_cast<unsigned char>(s[i]);
  return (any & 0x8080808080808080ULL) == 0;
}

}  // namespace glimor::simd
