// A str's code units (one, two or four bytes each) as the UTF-8 text of a
// JSON string: the writer of a bytes result encodes a non-ASCII str from its
// own units this way rather than asking the interpreter for its UTF-8 form,
// which the interpreter would then keep with the str for the rest of its
// life. Each unit that needs an escape is escaped as kEscapes says, inside
// the loop: text with escapes every dozen characters would otherwise pay a
// return and a new start for each.
//
// Text that mixes scripts changes its characters' lengths every few units,
// so no body branches on a length: the portable body shifts a unit's
// four-byte form down to its length, and the SSSE3 body encodes four code
// points at a time, each into its own 32-bit lane, and packs the lanes
// with one byte shuffle chosen by a table keyed by their lengths. The AVX2
// body, for units of two and four bytes, does the same with eight lanes,
// and finds the units to escape ahead of the steps, so that a step does
// not wait on the one before. The AVX-512 body, for units of every width,
// makes each unit's text in a lane of eight bytes, escapes included, and
// packs the lanes with one byte compression: sixteen units a step,
// whatever they are.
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

// The most bytes one unit becomes: an escape's six (kEscapes), more than
// any character's UTF-8 form. And what the kernels may write past the
// text: a whole vector at the end of the last one.
inline constexpr std::size_t kUtf8UnitBytes = 6;
inline constexpr std::size_t kUtf8Slack = 64;

// The room encode_utf8 needs at its output for n units. One unit more than
// there are: a kernel may write an escape past the text that it then drops.
constexpr std::size_t utf8_room(std::size_t n) noexcept { return kUtf8UnitBytes * (n + 1) + kUtf8Slack; }

namespace detail {

// Writes the escape of c (needs_escape) at out, as a whole word; returns
// the end of its text.
inline char* put_escape(char* out, std::uint32_t c) noexcept {
  store_le64(out, kEscapes.text[c]);
  return out + kEscapes.length[c];
}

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
template <class T>
inline Utf8Encoded encode_utf8_portable(const T* s, std::size_t n, char* out) noexcept {
  std::uint32_t surrogates = 0;
  for (std::size_t i = 0; i != n; ++i) {
    const std::uint32_t c = s[i];
    if (needs_escape(c)) {
      out = put_escape(out, c);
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

// How to pack four lanes of top-aligned UTF-8 forms, one entry for each
// combination of the lanes' lengths, all of it in one cache line: the byte
// shuffle, the marks of the lengths (the first byte's and the continuation
// bytes', set after the shuffle), and the length of the text of the first
// k lanes for k from 0 to 8, the lanes past the fourth adding nothing;
// `after[k]` is the length of the first k - 4 lanes (0 for k up to 4), for
// four lanes that follow four others.
//
// The key has the lanes' lengths less one (0 to 3): bit j the low bit of
// lane j's, bit 4 + j its high bit.
struct Utf8WordPacking {
  struct alignas(64) Entry {
    std::uint8_t shuffle[16];
    std::uint8_t marks[16];
    std::uint8_t prefix[16];
    std::uint8_t after[16];
  };
  Entry key[256];
};

inline constexpr Utf8WordPacking kPackWords = [] {
  Utf8WordPacking t{};
  for (unsigned key = 0; key != 256; ++key) {
    Utf8WordPacking::Entry& e = t.key[key];
    unsigned at = 0;
    for (unsigned j = 0; j != 4; ++j) {
      const unsigned length = 1 + ((key >> j) & 1) + 2 * ((key >> (4 + j)) & 1);
      for (unsigned b = 4 - length; b != 4; ++b) {
        e.marks[at] = b != 4 - length ? 0x80 : length == 1 ? 0 : static_cast<std::uint8_t>(0xff00 >> length);
        e.shuffle[at++] = static_cast<std::uint8_t>(4 * j + b);
      }
      e.prefix[j + 1] = static_cast<std::uint8_t>(at);
      e.after[j + 5] = static_cast<std::uint8_t>(at);
    }
    for (unsigned k = 5; k != 9; ++k) e.prefix[k] = static_cast<std::uint8_t>(at);
    for (; at != 16; ++at) e.shuffle[at] = 0x80;
  }
  return t;
}();

// Eight lanes of 16 bits, of Latin-1 characters; bit j of the key says
// that lane j's character takes two bytes.
struct Utf8HalfPacking {
  alignas(16) std::uint8_t shuffle[256][16];
  std::uint8_t prefix[256][9];
};

inline constexpr Utf8HalfPacking kPackHalves = [] {
  Utf8HalfPacking t{};
  for (unsigned key = 0; key != 256; ++key) {
    unsigned at = 0;
    for (unsigned j = 0; j != 8; ++j) {
      const unsigned length = ((key >> j) & 1) + 1;
      for (unsigned b = 2 - length; b != 2; ++b) t.shuffle[key][at++] = static_cast<std::uint8_t>(2 * j + b);
      t.prefix[key][j + 1] = static_cast<std::uint8_t>(at);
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
  // The low bit of a length less one is set for two and four bytes, the
  // high bit for three and four; the packs put the lanes' bits in order
  // into the low eight bytes, whose signs make the key.
  const __m128i odd = _mm_xor_si128(_mm_xor_si128(two, three), four);
  const __m128i bits = _mm_packs_epi32(odd, three);
  const auto key = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(bits, bits))) & 0xff;
  const __m128i text = _mm_or_si128(_mm_shuffle_epi8(payload, load_vector(kPackWords.key[key].shuffle)),
                                    load_vector(kPackWords.key[key].marks));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(*out), text);
  *out += kPackWords.key[key].prefix[take];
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
  *out += kPackHalves.prefix[wide][take];
}

// One-byte units, sixteen at a time: a step of ASCII alone is stored as it
// is, and an escape ends a step.
[[gnu::target("ssse3")]] inline Utf8Encoded encode_utf8_ssse3(const std::uint8_t* s, std::size_t n,
                                                              char* out) noexcept {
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
    if (stop != 16 && i < n) out = put_escape(out, s[i++]);
  }
  return {out, false};
}

// Two-byte units, eight at a time, each half widened to 32-bit lanes. The
// surrogate test takes every lane loaded, taken or not: a lane not taken
// is loaded again by a later step, and lanes past the units are zero.
[[gnu::target("ssse3")]] inline Utf8Encoded encode_utf8_ssse3(const std::uint16_t* s, std::size_t n,
                                                              char* out) noexcept {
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
    if (take != 8 && i < n) out = put_escape(out, s[i++]);
  }
  return {out, _mm_movemask_epi8(surrogates) != 0};
}

// Four-byte units, four at a time.
[[gnu::target("ssse3")]] inline Utf8Encoded encode_utf8_ssse3(const std::uint32_t* s, std::size_t n,
                                                              char* out) noexcept {
  __m128i surrogates = _mm_setzero_si128(), lanes;
  std::size_t i = 0;
  while (i < n) {
    const __m128i v =
        n - i >= 4 ? load_vector(s + i) : load_tail(reinterpret_cast<const std::uint8_t*>(s + i), 4 * (n - i));
    const unsigned take = encode_word_lanes(v, &out, &lanes);
    surrogates = _mm_or_si128(surrogates, lanes);
    i += take;
    if (take != 4 && i < n) out = put_escape(out, s[i++]);
  }
  return {out, _mm_movemask_epi8(surrogates) != 0};
}

// The 16 bytes at low, then the 16 at high.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i load_halves(const void* low, const void* high) noexcept {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(load_vector(low)), load_vector(high), 1);
}

// The lanes of a masked load of the last units: the first k of them, for
// k from 0 to 8, are those from 8 - k on.
alignas(32) inline constexpr std::int32_t kFirstLanes[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};

// The eight units at s widened to 32-bit lanes, or the `left` there are
// when fewer, the other lanes zero; reads only those units.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i load_lanes8(const std::uint32_t* s,
                                                                       std::size_t left) noexcept {
  if (left >= 8) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  // A masked load reads only the lanes it keeps.
  return _mm256_maskload_epi32(reinterpret_cast<const int*>(s),
                               _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kFirstLanes + 8 - left)));
}
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i load_lanes8(const std::uint16_t* s,
                                                                       std::size_t left) noexcept {
  return _mm256_cvtepu16_epi32(left >= 8 ? load_vector(s)
                                         : load_tail(reinterpret_cast<const std::uint8_t*>(s), 2 * left));
}

// Bit k set for each of the n units at s (1 to 63) that needs an escape;
// the lanes that hold a surrogate are set in *surrogates.
template <class T>
[[gnu::target("avx2"), gnu::always_inline]] inline std::uint64_t escape_units(const T* s, std::size_t n,
                                                                              __m256i* surrogates) noexcept {
  std::uint64_t bits = 0;
  for (std::size_t k = 0; k < n; k += 8) {
    const __m256i cp = load_lanes8(s + k, n - k);
    const __m256i escape = _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(0x20), cp),
                                           _mm256_or_si256(_mm256_cmpeq_epi32(cp, _mm256_set1_epi32('"')),
                                                           _mm256_cmpeq_epi32(cp, _mm256_set1_epi32('\\'))));
    bits |= std::uint64_t{static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(escape)))} << k;
    // D800 to DFFF are the code points whose bits from the eleventh on are
    // 0x1b.
    *surrogates = _mm256_or_si256(*surrogates, _mm256_cmpeq_epi32(_mm256_srli_epi32(cp, 11), _mm256_set1_epi32(0x1b)));
  }
  // The lanes past the units are zero, which needs an escape.
  return bits & ((std::uint64_t{1} << n) - 1);
}

// Encodes the first `take` code points in the 32-bit lanes of cp at out and
// returns the end of their text; writes 16 bytes at out and 16 more where
// the first four lanes' taken text ends, so never more than 16 bytes past
// the end. Each half is packed as encode_word_lanes packs its four lanes
// (AVX2's byte shuffle stays within a half).
[[gnu::target("avx2"), gnu::always_inline]] inline char* encode_lanes8(__m256i cp, unsigned take, char* out) noexcept {
  const __m256i two = _mm256_cmpgt_epi32(cp, _mm256_set1_epi32(0x7f));
  const __m256i three = _mm256_cmpgt_epi32(cp, _mm256_set1_epi32(0x7ff));
  const __m256i four = _mm256_cmpgt_epi32(cp, _mm256_set1_epi32(0xffff));
  // utf8_top_aligned without the marks, from 16-bit halves: the code
  // point's bits from the twelfth on in the low half and the twelve below
  // in the high one, each split into its bits from the sixth on (the lower
  // byte) and the six below (the upper byte). An ASCII lane is the code
  // point in its last byte.
  const __m256i halves = _mm256_or_si256(_mm256_srli_epi32(cp, 12), _mm256_srli_epi32(_mm256_slli_epi32(cp, 20), 4));
  const __m256i split =
      _mm256_or_si256(_mm256_srli_epi16(halves, 6), _mm256_srli_epi16(_mm256_slli_epi16(halves, 10), 2));
  const __m256i payload = _mm256_blendv_epi8(_mm256_slli_epi32(cp, 24), split, two);
  // The keys of the two halves, as encode_word_lanes makes its one: the
  // packs work within each half, so the high key is the third byte's signs.
  const __m256i bits = _mm256_packs_epi32(_mm256_xor_si256(_mm256_xor_si256(two, three), four), three);
  const auto keys = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(bits, bits)));
  const std::uint32_t low_key = keys & 0xff;
  const std::uint32_t high_key = (keys >> 16) & 0xff;
  const Utf8WordPacking::Entry& low = kPackWords.key[low_key];
  const Utf8WordPacking::Entry& high = kPackWords.key[high_key];
  const __m256i text = _mm256_or_si256(_mm256_shuffle_epi8(payload, load_halves(low.shuffle, high.shuffle)),
                                       load_halves(low.marks, high.marks));
  const std::size_t high_at = low.prefix[take];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(text));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + high_at), _mm256_extracti128_si256(text, 1));
  return out + high_at + high.after[take];
}

// Two- and four-byte units, eight at a time, in blocks of 56 whose units
// that need an escape are found first. A step's length then comes from a
// bit scan of that mask: were it to come from the step's own test for
// escapes, each step would wait for the one before to load, test and
// count its units. Where a step stops, the unit there is escaped whether
// it is one of the units or not, and the escape kept only when it is: in
// text that mixes escapes with other characters a branch on it would be
// mispredicted about every other step.
template <class T>
[[gnu::target("avx2")]] inline Utf8Encoded encode_utf8_avx2(const T* s, std::size_t n, char* out) noexcept {
  static_assert(sizeof(T) > 1, "one-byte units have their SSSE3 body");
  // Seven vectors, so that a bit past the block's units still fits the
  // mask: it ends every run, and no scan meets an empty mask.
  constexpr std::size_t kBlock = 56;
  __m256i surrogates = _mm256_setzero_si256();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t start = i, end = n - i > kBlock ? i + kBlock : n;
    const std::uint64_t escapes = escape_units(s + i, end - i, &surrogates);
    const std::uint64_t stops = escapes | std::uint64_t{1} << (end - i);
    do {
      // How many units stand before the next that needs an escape, or
      // before the block's end.
      const std::size_t k = i - start;
      const auto run = static_cast<std::size_t>(__builtin_ctzll(stops >> k));
      const std::size_t take = run < 8 ? run : 8;
      out = encode_lanes8(load_lanes8(s + i, n - i), static_cast<unsigned>(take), out);
      std::size_t stopped = (escapes >> (k + take)) & 1;
      // Hidden from the compiler, which would otherwise branch on it.
      __asm__("" : "+r"(stopped));
      // All ones when the step stopped at a unit to escape; s[i] is one of
      // the units, and 0 needs an escape.
      const std::size_t keep = 0 - stopped;
      char* const escaped = put_escape(out, s[i + (take & keep)] & static_cast<std::uint32_t>(keep));
      out += (escaped - out) & static_cast<std::ptrdiff_t>(keep);
      i += take + stopped;
    } while (i < end);
  }
  return {out, !_mm256_testz_si256(surrogates, surrogates)};
}

[[gnu::target("avx512f"), gnu::always_inline]] inline __m512i all_lanes(std::uint32_t v) noexcept {
  return _mm512_set1_epi32(static_cast<int>(v));
}

// Units of any width, sixteen at a time, each into a lane of eight bytes: its UTF-8 form at the top of the lane's low
// word, or its escape as kEscapes has it (\" or \\ at the top of the low word, \u00xx over both words), every other
// byte 0xff. No UTF-8 text and no escape has a byte 0xff, so the bytes that are not 0xff are the text, in order, and
// one byte compression packs them. A step does the same work whatever its units are: there is nothing to mispredict.

template <class T>
[[gnu::target("avx512f,avx512bw,avx512vbmi2,popcnt")]] inline Utf8Encoded encode_utf8_avx512(const T* s, std::size_t n,
                                                                                             char* out) noexcept {
  const __m512i ones = _mm512_set1_epi32(-1);
  // The lanes of eight bytes for units 0 to 7 and 8 to 15: each unit's low
  // word, then its high word.
  const __m512i first_eight = _mm512_set_epi32(23, 7, 22, 6, 21, 5, 20, 4, 19, 3, 18, 2, 17, 1, 16, 0);
  const __m512i last_eight = _mm512_set_epi32(31, 15, 30, 14, 29, 13, 28, 12, 27, 11, 26, 10, 25, 9, 24, 8);
  // The second half of a control character's \u00xx: a byte shuffle of
  // the hex digits by the low four bits, put in the lane's second byte.
  const __m512i hex = _mm512_broadcast_i32x4(
      _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'));
  __mmask16 surrogates = 0;
  for (std::size_t i = 0; i < n; i += 16) {
    if constexpr (sizeof(T) == 1) {
      // Latin-1 text without escapes, as in most European writing, goes
      // 32 units a step: each into 16 bits, a second byte 0xff for ASCII.
      while (n - i >= 32) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        const __m512i x = _mm512_cvtepu8_epi16(bytes);
        const __mmask32 escapes = _mm512_cmplt_epu16_mask(x, _mm512_set1_epi16(0x20)) |
                                  _mm512_cmpeq_epu16_mask(x, _mm512_set1_epi16('"')) |
                                  _mm512_cmpeq_epu16_mask(x, _mm512_set1_epi16('\\'));
        if (escapes != 0) break;
        const __mmask32 two = _mm512_cmpgt_epu16_mask(x, _mm512_set1_epi16(0x7f));
        const __m512i lead = _mm512_or_si512(_mm512_srli_epi16(x, 6), _mm512_set1_epi16(0xc0));
        const __m512i last = _mm512_or_si512(_mm512_and_si512(x, _mm512_set1_epi16(0x3f)), _mm512_set1_epi16(0x80));
        const __m512i lanes = _mm512_mask_blend_epi16(two, _mm512_or_si512(x, _mm512_set1_epi16(-0x100)),
                                                      _mm512_or_si512(lead, _mm512_slli_epi16(last, 8)));
        const __mmask64 text = _mm512_cmpneq_epu8_mask(lanes, ones);
        _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(text, lanes));
        out += std::popcount(static_cast<std::uint64_t>(text));
        i += 32;
      }
      if (i >= n) break;
    }
    // A masked load reads only the lanes it keeps, and zeroes the others.
    const __mmask16 units = n - i >= 16 ? __mmask16{0xffff} : static_cast<__mmask16>((1u << (n - i)) - 1);
    __m512i cp;
    if constexpr (sizeof(T) == 4) {
      cp = _mm512_maskz_loadu_epi32(units, s + i);
    } else if constexpr (sizeof(T) == 1) {
      cp = _mm512_cvtepu8_epi32(_mm512_castsi512_si128(_mm512_maskz_loadu_epi8(units, s + i)));
    } else {
      cp = _mm512_cvtepu16_epi32(_mm512_castsi512_si256(_mm512_maskz_loadu_epi16(units, s + i)));
    }
    const __mmask16 two = _mm512_cmpgt_epu32_mask(cp, all_lanes(0x7f));
    const __mmask16 three = _mm512_cmpgt_epu32_mask(cp, all_lanes(0x7ff));
    const __mmask16 four = _mm512_cmpgt_epu32_mask(cp, all_lanes(0xffff));
    const __mmask16 control = _mm512_cmplt_epu32_mask(cp, all_lanes(0x20));
    const __mmask16 quoted = _mm512_cmpeq_epu32_mask(cp, all_lanes('"')) | _mm512_cmpeq_epu32_mask(cp, all_lanes('\\'));
    // D800 to DFFF are the code points whose bits from the eleventh on are
    // 0x1b.
    surrogates |= _mm512_cmpeq_epu32_mask(_mm512_srli_epi32(cp, 11), all_lanes(0x1b));
    // utf8_top_aligned's payload, made from 16-bit halves as the AVX2 body
    // makes it.
    const __m512i halves = _mm512_or_si512(_mm512_srli_epi32(cp, 12), _mm512_srli_epi32(_mm512_slli_epi32(cp, 20), 4));
    const __m512i split =
        _mm512_or_si512(_mm512_srli_epi16(halves, 6), _mm512_srli_epi16(_mm512_slli_epi16(halves, 10), 2));
    const __m512i payload = _mm512_mask_blend_epi32(two, _mm512_slli_epi32(cp, 24), split);
    // Each length's marks, with 0xff in the bytes below its form.
    __m512i marks = _mm512_mask_mov_epi32(all_lanes(0x00ffffff), two, all_lanes(0x80c0ffff));
    marks = _mm512_mask_mov_epi32(marks, three, all_lanes(0x8080e0ff));
    marks = _mm512_mask_mov_epi32(marks, four, all_lanes(0x808080f0));
    __m512i low = _mm512_or_si512(payload, marks);
    // \" and \\ in the top of the low word; \u00 in all of it, and the
    // two hex digits in the high word.
    low = _mm512_mask_mov_epi32(low, quoted, _mm512_or_si512(_mm512_slli_epi32(cp, 24), all_lanes(0x005cffff)));
    low = _mm512_mask_mov_epi32(low, control, all_lanes(0x3030755c));
    const __m512i digit = _mm512_shuffle_epi8(
        hex, _mm512_or_si512(_mm512_and_si512(_mm512_slli_epi32(cp, 8), all_lanes(0x0f00)), all_lanes(0x80800080)));
    const __m512i high_digit = _mm512_add_epi32(_mm512_srli_epi32(cp, 4), all_lanes(0xffff0030));
    const __m512i high = _mm512_mask_mov_epi32(ones, control & units, _mm512_or_si512(digit, high_digit));
    low = _mm512_mask_mov_epi32(ones, units, low);
    const __m512i lanes[2] = {_mm512_permutex2var_epi32(low, first_eight, high),
                              _mm512_permutex2var_epi32(low, last_eight, high)};
    for (const __m512i& lane : lanes) {
      const __mmask64 text = _mm512_cmpneq_epu8_mask(lane, ones);
      _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(text, lane));
      out += std::popcount(static_cast<std::uint64_t>(text));
    }
  }
  return {out, surrogates != 0};
}
#endif

// encode_utf8 where the processor has no AVX-512: the widest body it has.
template <class T>
inline Utf8Encoded encode_utf8_below_avx512(const T* s, std::size_t n, char* out) noexcept {
#if GLIMOR_SSE2
  if constexpr (sizeof(T) > 1) {
    if (kHaveAvx2) return encode_utf8_avx2(s, n, out);
  }
  if (kHaveSsse3) return encode_utf8_ssse3(s, n, out);
#endif
  return encode_utf8_portable(s, n, out);
}

}  // namespace detail

// Encodes the n code units at s (code points up to 0x10ffff, one, two or
// four bytes each) as UTF-8 at out, each unit that needs an escape
// (needs_escape) as kEscapes has it; returns the end of the text and
// whether a unit was a surrogate (whose bytes are then its three-byte form,
// of no use but harmless). The output must have utf8_room(n) bytes of
// room: the kernel may write anything past the end it returns, within that
// room. Reads nothing outside the n units.
template <class T>
inline Utf8Encoded encode_utf8(const T* s, std::size_t n, char* out) noexcept {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4, "code units of one, two or four bytes");
#if GLIMOR_SSE2
  if (kHaveAvx512Vbmi2) return detail::encode_utf8_avx512(s, n, out);
#endif
  return detail::encode_utf8_below_avx512(s, n, out);
}

}  // namespace glimor::simd
