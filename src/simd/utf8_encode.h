// A str's code units (one, two or four bytes each) as the UTF-8 text of a
// JSON string: the writer of a bytes result encodes a non-ASCII str from its
// own units this way rather than asking the interpreter for its UTF-8 form,
// which the interpreter would then keep with the str for the rest of its
// life. Each unit that needs an escape goes through the caller's writer of
// escapes, called from inside the loop: text with escapes every dozen
// characters would otherwise pay a return and a new start for each.
//
// Text that mixes scripts changes its characters' lengths every few units,
// so no body branches on a length: the portable body shifts a unit's
// four-byte form down to its length, and the SSSE3 body encodes four code
// points at a time, each into its own 32-bit lane, and packs the lanes
// with one byte shuffle chosen by a table keyed by their lengths.
#pragma once

#include "simd/escape_rule.h"
#include "simd/instruction_set.h"
#include "simd/words.h"

#include <bit>
#include <cstddef>
#include <cstdint>

namespace glimor::simd {

struct Utf8Encoded {
  char* end;       // the end of the text
  bool surrogate;  // some unit is in D800-DFFF, which has no UTF-8 form
};

// The most bytes one unit of T becomes, and what the kernels may write past
// the text: a whole vector at the end of the last one.
template <class T>
inline constexpr std::size_t kUtf8UnitBytes = sizeof(T) == 1   ? 2
                                              : sizeof(T) == 2 ? 3
                                                               : 4;
inline constexpr std::size_t kUtf8Slack = 16;

// The room encode_utf8 needs at its output for n units of T, when the
// writer of escapes moves on by at most `escape_step` bytes a unit (and
// stores at most kUtf8Slack bytes past that).
template <class T>
constexpr std::size_t utf8_room(std::size_t n, std::size_t escape_step) noexcept {
  return (kUtf8UnitBytes<T> > escape_step ? kUtf8UnitBytes<T> : escape_step) * n + kUtf8Slack;
}

namespace detail {

// The four-byte form of c with its bytes at the top of the word, first byte
// lowest: the last `length` bytes of the word are c's UTF-8 bytes, whatever
// its length. The bytes below them hold garbage. A surrogate gets the
// three-byte form of its value.
constexpr std::uint32_t utf8_top_aligned(std::uint32_t c, std::uint32_t two, std::uint32_t three,
                                         std::uint32_t four) noexcept {
  // The last byte keeps bit 6 only when it is the whole character.
  const std::uint32_t payload =
      (c >> 18) | ((c >> 4) & 0x3f00) | ((c << 10) & 0x3f0000) | ((c << 24) & (0x7f000000 ^ (two << 30)));
  // Continuation bytes get 0x80, the first byte its length's mark: the marks
  // of the longer forms turn the shorter forms' leads into continuations.
  const std::uint32_t marks =
      0xf0 | (((0 - two) & 0x80c00000) ^ ((0 - three) & 0x0040e000) ^ ((0 - four) & 0x00006000));
  return payload | marks;
}

// The portable body, a unit at a time: one store of four bytes and a step by
// the unit's length.
template <class T, class Escape>
inline Utf8Encoded encode_utf8_portable(const T* s, std::size_t n, char* out, Escape escape) noexcept {
  std::uint32_t surrogates = 0;
  for (std::size_t i = 0; i != n; ++i) {
    const std::uint32_t c = s[i];
    if (needs_escape(c)) {
      out = escape(out, c);
      continue;
    }
    const std::uint32_t two = c >= 0x80;
    const std::uint32_t three = sizeof(T) > 1 && c >= 0x800;
    const std::uint32_t four = sizeof(T) > 2 && c >= 0x10000;
    const std::uint32_t length = 1 + two + three + four;
    store_le<std::uint32_t>(out, utf8_top_aligned(c, two, three, four) >> (32 - 8 * length));
    out += length;
    if constexpr (sizeof(T) > 1) surrogates |= (c - 0xd800) < 0x800;
  }
  return {out, surrogates != 0};
}

// The byte shuffles that pack lanes of top-aligned UTF-8 forms, one for each
// combination of the lanes' lengths, and the length of the first k lanes'
// text, for k from 0 to the number of lanes, in byte k of `prefix`.
struct Utf8Packing {
  alignas(16) std::uint8_t shuffle[256][16];
  std::uint64_t prefix[256];
};

// Four lanes of 32 bits, keyed by lane j's length less one, negated, in
// bits 2j and 2j + 1 of the key (0, 3, 2, 1 for one to four bytes): a
// length's mark is set after the shuffle, the first byte's and the
// continuation bytes', from `marks`.
struct Utf8WordPacking {
  alignas(16) std::uint8_t shuffle[256][16];
  alignas(16) std::uint8_t marks[256][16];
  std::uint64_t prefix[256];
};

inline constexpr Utf8WordPacking kPackWords = [] {
  Utf8WordPacking t{};
  for (unsigned key = 0; key != 256; ++key) {
    unsigned at = 0;
    for (unsigned j = 0; j != 4; ++j) {
      const unsigned length = ((4 - ((key >> (2 * j)) & 3)) & 3) + 1;
      for (unsigned b = 4 - length; b != 4; ++b) {
        t.marks[key][at] = b != 4 - length ? 0x80 : length == 1 ? 0 : static_cast<std::uint8_t>(0xff00 >> length);
        t.shuffle[key][at++] = static_cast<std::uint8_t>(4 * j + b);
      }
      t.prefix[key] |= std::uint64_t{at} << (8 * (j + 1));
    }
    for (; at != 16; ++at) t.shuffle[key][at] = 0x80;
  }
  return t;
}();

// Eight lanes of 16 bits, of Latin-1 characters; bit j of the key says
// that lane j's character takes two bytes. The prefix lengths of eight
// lanes need nine bytes: the length of the first k lanes is k and the
// count of keys' bits below k.
inline constexpr Utf8Packing kPackHalves = [] {
  Utf8Packing t{};
  for (unsigned key = 0; key != 256; ++key) {
    unsigned at = 0;
    for (unsigned j = 0; j != 8; ++j) {
      const unsigned length = ((key >> j) & 1) + 1;
      for (unsigned b = 2 - length; b != 2; ++b) t.shuffle[key][at++] = static_cast<std::uint8_t>(2 * j + b);
    }
    for (; at != 16; ++at) t.shuffle[key][at] = 0x80;
  }
  return t;
}();

#if GLIMOR_SSE2
inline __m128i load_vector(const void* p) noexcept { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

// The `bytes` bytes at p, 1 to 15, followed by zeros (NULs, which need an
// escape, so a step over them stops where the units end); reads only them.
inline __m128i load_tail(const std::uint8_t* p, std::size_t bytes) noexcept {
  std::uint64_t low, high = 0;
  if (bytes >= 8) {
    low = load_le64(p);
    // The last eight bytes, less those the first word holds.
    if (bytes != 8) high = load_le64(p + bytes - 8) >> (8 * (16 - bytes));
  } else if (bytes >= 4) {
    low = load_le<std::uint32_t>(p) | (std::uint64_t{load_le<std::uint32_t>(p + bytes - 4)} >> (8 * (8 - bytes)) << 32);
  } else {
    low = p[0] | std::uint64_t{p[bytes / 2]} << (8 * (bytes / 2)) | std::uint64_t{p[bytes - 1]} << (8 * (bytes - 1));
  }
  return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}

// Encodes the four code points in the 32-bit lanes of cp, or those before
// the first that needs an escape, at *out, which it moves past their text;
// writes 16 bytes there. Returns how many it took; sets *surrogate to all
// ones in the lanes that hold a surrogate, whether taken or not.
[[gnu::target("ssse3"), gnu::always_inline]] inline unsigned encode_word_lanes(__m128i cp, char** out,
                                                                               __m128i* surrogate) noexcept {
  const auto all = [](std::uint32_t v) { return _mm_set1_epi32(static_cast<int>(v)); };
  // Code points are below 2^21: signed compares are exact.
  const __m128i two = _mm_cmpgt_epi32(cp, all(0x7f));
  const __m128i three = _mm_cmpgt_epi32(cp, all(0x7ff));
  const __m128i four = _mm_cmpgt_epi32(cp, all(0xffff));
  const __m128i escape = _mm_or_si128(_mm_cmplt_epi32(cp, all(0x20)),
                                      _mm_or_si128(_mm_cmpeq_epi32(cp, all('"')), _mm_cmpeq_epi32(cp, all('\\'))));
  *surrogate = _mm_cmpeq_epi32(_mm_and_si128(cp, all(0xfffff800)), all(0xd800));
  const unsigned take =
      static_cast<unsigned>(std::countr_zero(static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(escape))) | 16u));
  // utf8_top_aligned without the marks, lane by lane.
  const __m128i payload =
      _mm_or_si128(_mm_or_si128(_mm_srli_epi32(cp, 18), _mm_and_si128(_mm_srli_epi32(cp, 4), all(0x3f00))),
                   _mm_or_si128(_mm_and_si128(_mm_slli_epi32(cp, 10), all(0x3f0000)),
                                _mm_andnot_si128(_mm_and_si128(two, all(0x40000000)),
                                                 _mm_and_si128(_mm_slli_epi32(cp, 24), all(0x7f000000)))));
  // Each lane's length less one, negated (0 to -3), into a byte each, then
  // into two bits each: the multiplication adds each byte, shifted to its
  // place, into the top byte, and the other products stay below it.
  const __m128i extra = _mm_add_epi32(_mm_add_epi32(two, three), four);
  const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(extra, extra), extra);
  const std::uint32_t key = ((static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes)) & 0x03030303u) * 0x01041040u) >> 24;
  const __m128i text =
      _mm_or_si128(_mm_shuffle_epi8(payload, load_vector(kPackWords.shuffle[key])), load_vector(kPackWords.marks[key]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(*out), text);
  *out += (kPackWords.prefix[key] >> (8 * take)) & 0xff;
  return take;
}

// Encodes the eight Latin-1 characters in the 16-bit lanes of x, or the
// first `take` of them, at *out, which it moves past their text; writes 16
// bytes there. `wide` has bit j set when lane j is not ASCII.
[[gnu::target("ssse3"), gnu::always_inline]] inline void encode_half_lanes(__m128i x, unsigned wide, unsigned take,
                                                                           char** out) noexcept {
  const __m128i two = _mm_cmpgt_epi16(x, _mm_set1_epi16(0x7f));
  // The last byte: the character, or 0x80 and its low six bits, which for
  // a character from 0x80 to 0xff is the character without bit 6.
  const __m128i last = _mm_andnot_si128(_mm_and_si128(two, _mm_set1_epi16(0x40)), x);
  const __m128i lanes = _mm_or_si128(_mm_or_si128(_mm_srli_epi16(x, 6), _mm_set1_epi16(0xc0)), _mm_slli_epi16(last, 8));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(*out), _mm_shuffle_epi8(lanes, load_vector(kPackHalves.shuffle[wide])));
  *out += take + static_cast<unsigned>(std::popcount(wide & ((1u << take) - 1)));
}

// One-byte units, sixteen at a time: a step of ASCII alone is stored as it
// is, and an escape ends a step.
template <class Escape>
[[gnu::target("ssse3")]] inline Utf8Encoded encode_utf8_ssse3(const std::uint8_t* s, std::size_t n, char* out,
                                                              Escape escape) noexcept {
  std::size_t i = 0;
  while (i < n) {
    // Past the units the lanes are zero, which need an escape and so stop
    // the step where the units end.
    const __m128i v = n - i >= 16 ? load_vector(s + i) : load_tail(s + i, n - i);
    const unsigned stop = static_cast<unsigned>(std::countr_zero(escape_byte_mask(v) | 0x10000u));
    const auto wide = static_cast<unsigned>(_mm_movemask_epi8(v));
    if ((wide | (stop ^ 16)) == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
      out += 16;
      i += 16;
      continue;
    }
    const __m128i zero = _mm_setzero_si128();
    encode_half_lanes(_mm_unpacklo_epi8(v, zero), wide & 0xff, stop < 8 ? stop : 8, &out);
    if (stop > 8) encode_half_lanes(_mm_unpackhi_epi8(v, zero), wide >> 8, stop - 8, &out);
    i += stop;
    if (stop != 16 && i < n) out = escape(out, s[i++]);
  }
  return {out, false};
}

// Two-byte units, eight at a time, each half widened to 32-bit lanes. The
// surrogate test takes every lane loaded, taken or not: a lane not taken
// is loaded again by a later step, and lanes past the units are zero.
template <class Escape>
[[gnu::target("ssse3")]] inline Utf8Encoded encode_utf8_ssse3(const std::uint16_t* s, std::size_t n, char* out,
                                                              Escape escape) noexcept {
  const __m128i zero = _mm_setzero_si128();
  __m128i surrogates = zero, low, high;
  std::size_t i = 0;
  while (i < n) {
    const __m128i v =
        n - i >= 8 ? load_vector(s + i) : load_tail(reinterpret_cast<const std::uint8_t*>(s + i), 2 * (n - i));
    unsigned take = encode_word_lanes(_mm_unpacklo_epi16(v, zero), &out, &low);
    surrogates = _mm_or_si128(surrogates, low);
    if (take == 4) {
      take += encode_word_lanes(_mm_unpackhi_epi16(v, zero), &out, &high);
      surrogates = _mm_or_si128(surrogates, high);
    }
    i += take;
    if (take != 8 && i < n) out = escape(out, s[i++]);
  }
  return {out, _mm_movemask_epi8(surrogates) != 0};
}

// Four-byte units, four at a time.
template <class Escape>
[[gnu::target("ssse3")]] inline Utf8Encoded encode_utf8_ssse3(const std::uint32_t* s, std::size_t n, char* out,
                                                              Escape escape) noexcept {
  __m128i surrogates = _mm_setzero_si128(), lanes;
  std::size_t i = 0;
  while (i < n) {
    const __m128i v =
        n - i >= 4 ? load_vector(s + i) : load_tail(reinterpret_cast<const std::uint8_t*>(s + i), 4 * (n - i));
    const unsigned take = encode_word_lanes(v, &out, &lanes);
    surrogates = _mm_or_si128(surrogates, lanes);
    i += take;
    if (take != 4 && i < n) out = escape(out, s[i++]);
  }
  return {out, _mm_movemask_epi8(surrogates) != 0};
}
#endif

}  // namespace detail

// Encodes the n code units at s (code points up to 0x10ffff, one, two or
// four bytes each) as UTF-8 at out, each unit that needs an escape
// (needs_escape) by `escape(out, unit)`, which writes its text at out and
// returns the end; returns the end of the text and whether a unit was a
// surrogate (whose bytes are then its three-byte form, of no use but
// harmless). The output must have utf8_room<T>(n, the escape's step) bytes
// of room: the kernel may write anything past the end it returns, within
// that room. Reads nothing outside the n units.
template <class T, class Escape>
inline Utf8Encoded encode_utf8(const T* s, std::size_t n, char* out, Escape escape) noexcept {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4, "code units of one, two or four bytes");
#if GLIMOR_SSE2
  if (kHaveSsse3) return detail::encode_utf8_ssse3(s, n, out, escape);
#endif
  return detail::encode_utf8_portable(s, n, out, escape);
}

}  // namespace glimor::simd
