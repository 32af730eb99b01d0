// UTF-8 text that is known to be valid, widened into the code units of a
// str of one, two or four bytes per character.
#pragma once

#include "simd/ascii.h"

#include <cstddef>
#include <cstdint>

namespace glimor::ser {

// Decodes the n bytes at src, which must be valid UTF-8 whose every
// character fits in T, into code units at dst, and returns the end of them.
// dst_end bounds the room there: units between the returned end and dst_end
// may be overwritten. The serializer's own output is such text: the UTF-8
// forms that the interpreter made of str objects, and ASCII.
template <class T>
T* widen_utf8(const unsigned char* src, std::size_t n, T* dst, T* const dst_end) noexcept {
  const unsigned char* s = src;
  const unsigned char* const end = src + n;
  while (s != end) {
    // JSON text is mostly ASCII even around non-ASCII strings: keys,
    // numbers and punctuation widen a whole step at a time.
    while (end - s >= static_cast<std::ptrdiff_t>(simd::kWidenStep)) {
      if (!simd::widen_ascii(dst, s, dst_end)) break;
    }
    if (s == end) break;
    // A run of characters up to the next ASCII byte, which is where text in
    // other scripts usually pauses.
    do {
      const std::uint32_t c = *s;
      if (c < 0x80) {
        *dst++ = static_cast<T>(c);
        s += 1;
      } else if (c < 0xe0) {
        *dst++ = static_cast<T>(((c & 0x1f) << 6) | (s[1] & 0x3f));
        s += 2;
      } else if (c < 0xf0) {
        *dst++ = static_cast<T>(((c & 0x0f) << 12) | ((s[1] & 0x3fu) << 6) | (s[2] & 0x3f));
        s += 3;
      } else {
        *dst++ = static_cast<T>(((c & 0x07) << 18) | ((s[1] & 0x3fu) << 12) | ((s[2] & 0x3fu) << 6) | (s[3] & 0x3f));
        s += 4;
      }
    } while (s != end && *s >= 0x80);
  }
  return dst;
}

}  // namespace glimor::ser
