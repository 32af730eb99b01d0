// What each character that a JSON string escapes becomes, as bytes or as
// code units of any width. Only the quotation mark, the backslash and the
// control characters are escaped (simd/escape_rule.h says which); every
// other character goes out as it is.
#pragma once

#include "simd/escape_rule.h"

#include <cstddef>
#include <cstdint>

namespace glimor::ser {

namespace detail {

// For every byte, the length of its escape: 0 when it is written as it is,
// 2 for \" and \\, 6 for \u00xx; and for the bytes that have one, the text
// of the escape, first byte lowest, in a word that a writer with room for
// eight bytes stores whole. Control characters always take the \u00xx
// form with lower-case hex, never the short forms \n or \t, so that every
// control character is written one way.
struct Escapes {
  std::uint8_t length[256];
  std::uint64_t text[128];
};

inline constexpr Escapes escapes = [] {
  Escapes t{};
  const auto word = [](const char* text, int n) {
    std::uint64_t w = 0;
    for (int k = 0; k < n; ++k) w |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[k])) << (8 * k);
    return w;
  };
  for (unsigned c = 0; c < 128; ++c) {
    if (!simd::needs_escape(c)) continue;
    if (c < 0x20) {
      const char text[6] = {'\\', 'u', '0', '0', static_cast<char>('0' + (c >> 4)), "0123456789abcdef"[c & 0xf]};
      t.length[c] = 6;
      t.text[c] = word(text, 6);
    } else {
      const char text[2] = {'\\', static_cast<char>(c)};
      t.length[c] = 2;
      t.text[c] = word(text, 2);
    }
  }
  return t;
}();

// Writes the escape of character c (escapes.length[c] != 0, given as
// `length`) at dst, as units of type D.
template <class D>
inline void write_escape(D* dst, std::uint32_t c, std::size_t length) noexcept {
  const std::uint64_t text = escapes.text[c];
  for (std::size_t k = 0; k != length; ++k) dst[k] = static_cast<D>((text >> (8 * k)) & 0xff);
}

// The escapes of escapes.text as units of type D, six to a character (the
// longest escape; a shorter one is followed by whatever), so that a writer
// with room for six units stores one in a fixed number of moves.
template <class D>
struct UnitEscapes {
  D units[128][6];
};

template <class D>
inline constexpr UnitEscapes<D> unit_escapes = [] {
  UnitEscapes<D> t{};
  for (std::uint32_t c = 0; c < 128; ++c)
    for (std::size_t k = 0; k != 6; ++k) t.units[c][k] = static_cast<D>((escapes.text[c] >> (8 * k)) & 0xff);
  return t;
}();

}  // namespace detail

}  // namespace glimor::ser
