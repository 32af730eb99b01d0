// Which characters a JSON string cannot hold as they are: the quotation
// mark, the backslash and the control characters below 0x20. The parser's
// plain runs end at them, and the serializer escapes them. This is the one
// place that says so: the table and the vector and word-wide tests below are
// made from or checked against needs_escape (tests/native/scan compares
// every kernel with it, byte by byte). It also says how the serializer
// writes each of them, for the writers of every width and for the UTF-8
// encoder's vector body, which makes the same text in its lanes.
#pragma once

#include "simd/instruction_set.h"
#include "simd/words.h"

#include <cstdint>

namespace glimor::simd {

template <class T>
constexpr bool needs_escape(T c) noexcept {
  return c < 0x20 || c == '"' || c == '\\';
}

// needs_escape by byte value: for strings of one to three bytes a load a
// byte costs less than moving them into a vector or a word.
struct EscapeTable {
  bool is[256];
};

inline constexpr EscapeTable kNeedsEscape = [] {
  EscapeTable t{};
  for (unsigned c = 0; c != 256; ++c) t.is[c] = needs_escape(c);
  return t;
}();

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

inline constexpr Escapes kEscapes = [] {
  Escapes t{};
  const auto word = [](const char* text, int n) {
    std::uint64_t w = 0;
    for (int k = 0; k < n; ++k) w |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[k])) << (8 * k);
    return w;
  };
  for (unsigned c = 0; c < 128; ++c) {
    if (!needs_escape(c)) continue;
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

namespace detail {

// The high bit of each byte lane of w that needs an escape. Exact per lane,
// so it gives the same answer as the vector tests.
inline std::uint64_t escape_bits(std::uint64_t w) noexcept {
  // A byte below 0x20 has its top three bits clear.
  return lanes_equal(w, '"') | lanes_equal(w, '\\') | zero_lanes(w & broadcast(0xe0));
}

#if GLIMOR_SSE2
// All ones in each byte lane of v that holds a control character.
inline __m128i control_bytes(__m128i v) noexcept {
  // Unsigned below 0x20: a saturating subtract of 0x1f leaves 0.
  return _mm_cmpeq_epi8(_mm_subs_epu8(v, _mm_set1_epi8(0x1f)), _mm_setzero_si128());
}

// All ones in each byte lane of v that holds the quotation mark or the
// backslash.
inline __m128i quote_bytes(__m128i v) noexcept {
  return _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
}

// All ones in each byte lane of v that needs an escape.
inline __m128i escape_bytes(__m128i v) noexcept { return _mm_or_si128(control_bytes(v), quote_bytes(v)); }

// One bit per byte of v that needs an escape.
inline unsigned escape_byte_mask(__m128i v) noexcept {
  return static_cast<unsigned>(_mm_movemask_epi8(escape_bytes(v)));
}
#endif

}  // namespace detail

}  // namespace glimor::simd
