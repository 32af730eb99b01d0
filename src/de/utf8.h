// Strict UTF-8 well-formedness (RFC 3629): no overlong forms, no encoded
// surrogates, nothing above U+10FFFF, no truncated or stray continuation byte.
#pragma once

#include "simd/words.h"

#include <cstddef>
#include <cstdint>

namespace glimor::de {

inline bool is_valid_utf8(const std::uint8_t* s, std::size_t n) noexcept {
  std::size_t i = 0;
  while (i < n) {
    // ASCII runs dominate real text: test eight bytes at a time.
    while (i + 8 <= n) {
      if (simd::load_le64(s + i) & simd::kLaneHigh) break;
      i += 8;
    }
    if (i >= n) break;
    std::uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint8_t lo = 0x80, hi = 0xbf;  // bounds of the second byte
    if (c >= 0xc2 && c <= 0xdf) {
      len = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      len = 3;
      if (c == 0xe0) lo = 0xa0;       // overlong below U+0800
      else if (c == 0xed) hi = 0x9f;  // U+D800..U+DFFF
    } else if (c >= 0xf0 && c <= 0xf4) {
      len = 4;
      if (c == 0xf0) lo = 0x90;       // overlong below U+10000
      else if (c == 0xf4) hi = 0x8f;  // above U+10FFFF
    } else {
      return false;  // continuation byte, overlong lead 0xc0/0xc1, or 0xf5..0xff
    }
    if (n - i < len) return false;
    if (s[i + 1] < lo || s[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k)
      if ((s[i + k] & 0xc0) != 0x80) return false;
    i += len;
  }
  return true;
}

}  // namespace glimor::de
