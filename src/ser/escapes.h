// What each character that a JSON string escapes becomes, as bytes or as
// code units of any width. Only the quotation mark, the backslash and the
// control characters are escaped (simd/escape_rule.h says which, and as
// what); every other character goes out as it is.
#pragma once

#include "simd/escape_rule.h"

#include <cstddef>
#include <cstdint>

namespace glimor::ser {

namespace detail {

// The escapes' lengths and texts, by character.
inline constexpr const simd::Escapes& escapes = simd::kEscapes;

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
