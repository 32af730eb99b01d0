// Copies of a few bytes, the usual size of a token or a small document's
// whole text. A call to memcpy with a length only known at run time costs
// more than the copy itself up to some dozens of bytes; overlapping moves of
// fixed size cost a few instructions, and never touch a byte outside
// [dst, dst + n) or [src, src + n).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace glimor {

inline void copy_bytes(char* dst, const char* src, std::size_t n) noexcept {
  if (n >= 8) {
    if (n > 16) {
      std::memcpy(dst, src, n);
      return;
    }
    std::uint64_t head, tail;
    std::memcpy(&head, src, 8);
    std::memcpy(&tail, src + n - 8, 8);
    std::memcpy(dst, &head, 8);
    std::memcpy(dst + n - 8, &tail, 8);
  } else if (n >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, src, 4);
    std::memcpy(&tail, src + n - 4, 4);
    std::memcpy(dst, &head, 4);
    std::memcpy(dst + n - 4, &tail, 4);
  } else if (n != 0) {
    // 1 to 3 bytes: the first, the middle and the last (some the same).
    dst[0] = src[0];
    dst[n / 2] = src[n / 2];
    dst[n - 1] = src[n - 1];
  }
}

// The same for n up to 64, with moves of 16 or 32 bytes from both ends.
inline void copy_short(char* dst, const char* src, std::size_t n) noexcept {
  if (n <= 16) {
    copy_bytes(dst, src, n);
    return;
  }
  unsigned char head[32], tail[32];
  if (n <= 32) {
    std::memcpy(head, src, 16);
    std::memcpy(tail, src + n - 16, 16);
    std::memcpy(dst, head, 16);
    std::memcpy(dst + n - 16, tail, 16);
  } else {
    std::memcpy(head, src, 32);
    std::memcpy(tail, src + n - 32, 32);
    std::memcpy(dst, head, 32);
    std::memcpy(dst + n - 32, tail, 32);
  }
}

}  // namespace glimor
