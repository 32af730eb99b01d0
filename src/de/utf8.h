// UTF-8 text: strict well-formedness (RFC 3629: no overlong forms, no
// encoded surrogates, nothing above U+10FFFF, no truncated or stray
// continuation byte), and its decoding into the code units of a str.
#pragma once

#include "simd/words.h"

#include <cstddef>
#include <cstdint>

namespace glimor::de {

// What a str made from well-formed UTF-8 text looks like: how many
// characters it has, and the largest character its kind must hold.
struct Utf8Shape {
  std::size_t characters;
  std::uint32_t max_char;
};

// The shape of the n bytes at s, taken to be well-formed. The largest lead
// byte tells the str's kind: 0xc2 and 0xc3 start U+0080..U+00FF, the other
// two-byte and all three-byte leads characters from U+0100 to U+FFFF,
// four-byte leads characters above U+FFFF. Continuation bytes (0x80..0xbf)
// lie below every lead of a non-ASCII character, so the largest byte of the
// text is its largest lead. The loop has no branch, and compilers run it a
// vector at a time.
inline Utf8Shape utf8_shape(const std::uint8_t* s, std::size_t n) noexcept {
  std::size_t continuation = 0;
  std::uint8_t widest = 0;
  for (std::size_t i = 0; i != n; ++i) {
    continuation += (s[i] & 0xc0) == 0x80 ? 1 : 0;
    widest = s[i] > widest ? s[i] : widest;
  }
  const std::uint32_t max_char = widest < 0x80 ? 0x7f : widest <= 0xc3 ? 0xff : widest < 0xf0 ? 0xffff : 0x10ffff;
  return {n - continuation, max_char};
}

namespace detail {

template <bool kStore, class T>
inline void put_unit([[maybe_unused]] T*& dst, [[maybe_unused]] std::uint32_t unit) noexcept {
  if constexpr (kStore) *dst++ = static_cast<T>(unit);
}

}  // namespace detail

// Decodes the n bytes at s into code units at dst (with kStore; without,
// nothing is stored and dst may be null) while checking that they are
// well-formed, in the same pass: false at the first ill-formed sequence. T
// must hold every character of the text if it is well-formed, as utf8_shape
// tells. Units are stored only for whole sequences that passed, so there are
// never more of them than utf8_shape counts characters, whatever the text.
template <class T, bool kStore = true>
bool decode_utf8(const std::uint8_t* s, std::size_t n, T* dst) noexcept {
  const std::uint8_t* const end = s + n;
  while (s != end) {
    const std::uint32_t c = *s;
    if (c < 0x80) {
      // One test per ASCII byte whether a word of them follows: text in
      // most scripts has ASCII spaces and punctuation between its
      // characters, too close together to repay more set-up.
      if (end - s >= 8 && !(simd::load_le64(s) & simd::kLaneHigh)) {
        if constexpr (kStore) {
          for (int k = 0; k != 8; ++k) dst[k] = static_cast<T>(s[k]);
          dst += 8;
        }
        s += 8;
      } else {
        detail::put_unit<kStore>(dst, c);
        ++s;
      }
      continue;
    }
    const auto left = static_cast<std::size_t>(end - s);
    if (c < 0xe0) {
      // Below 0xc2: a continuation byte, or the lead of an overlong form.
      if (c < 0xc2 || left < 2 || (s[1] & 0xc0) != 0x80) return false;
      detail::put_unit<kStore>(dst, ((c & 0x1f) << 6) | (s[1] & 0x3fu));
      s += 2;
    } else if (c < 0xf0) {
      if (left < 3) return false;
      const std::uint32_t b1 = s[1];
      // Overlong below U+0800; the surrogates U+D800..U+DFFF.
      const std::uint32_t lo = c == 0xe0 ? 0xa0 : 0x80, hi = c == 0xed ? 0x9f : 0xbf;
      if (b1 < lo || b1 > hi || (s[2] & 0xc0) != 0x80) return false;
      detail::put_unit<kStore>(dst, ((c & 0x0f) << 12) | ((b1 & 0x3f) << 6) | (s[2] & 0x3fu));
      s += 3;
      // Text in East Asian scripts is mostly runs of three-byte characters:
      // each of the rest is read as a word, its shape checked with one mask
      // and its value for the overlong and surrogate cases. Anything else
      // leaves the run for the checks above.
      while (end - s >= 4) {
        const std::uint32_t w = simd::load_le<std::uint32_t>(s);
        if ((w & 0xc0c0f0) != 0x8080e0) break;
        const std::uint32_t cp = ((w & 0x0f) << 12) | ((w & 0x3f00) >> 2) | ((w >> 16) & 0x3f);
        if (cp < 0x800 || cp - 0xd800 < 0x800) break;
        detail::put_unit<kStore>(dst, cp);
        s += 3;
      }
    } else {
      if (c > 0xf4 || left < 4) return false;
      const std::uint32_t b1 = s[1];
      // Overlong below U+10000; above U+10FFFF.
      const std::uint32_t lo = c == 0xf0 ? 0x90 : 0x80, hi = c == 0xf4 ? 0x8f : 0xbf;
      if (b1 < lo || b1 > hi || (s[2] & 0xc0) != 0x80 || (s[3] & 0xc0) != 0x80) return false;
      detail::put_unit<kStore>(dst, ((c & 0x07) << 18) | ((b1 & 0x3f) << 12) | ((s[2] & 0x3fu) << 6) | (s[3] & 0x3fu));
      s += 4;
    }
  }
  return true;
}

// Whether the n bytes at s are well-formed UTF-8.
inline bool is_valid_utf8(const std::uint8_t* s, std::size_t n) noexcept {
  return decode_utf8<char32_t, false>(s, n, nullptr);
}

}  // namespace glimor::de
