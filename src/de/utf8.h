// UTF-8 text: strict well-formedness (RFC 3629: no overlong forms, no
// encoded surrogates, nothing above U+10FFFF, no truncated or stray
// continuation byte), and its decoding into the code units of a str.
#pragma once

#include "simd/three_byte_runs.h"
#include "simd/utf8_counts.h"
#include "simd/words.h"

#include <cstddef>
#include <cstdint>

namespace glimor::de {

// What a str made from well-formed UTF-8 text looks like: how many
// characters it has, the largest character its kind must hold, and whether
// its characters change length often enough that decode_mixed_utf8 is the
// faster decoder for it.
struct Utf8Shape {
  std::size_t characters;
  std::uint32_t max_char;
  bool mixed;
};

// The shape of the n bytes at s, taken to be well-formed. The largest lead
// byte tells the str's kind: 0xc2 and 0xc3 start U+0080..U+00FF, the other
// two-byte and all three-byte leads characters from U+0100 to U+FFFF,
// four-byte leads characters above U+FFFF. Continuation bytes (0x80..0xbf)
// lie below every lead of a non-ASCII character, so the largest byte of the
// text is its largest lead.
//
// The counts of characters of each length give the chance that two
// characters drawn at random differ in length, 1 - sum(share^2): the rate
// at which a decoder that branches on the length would mispredict if the
// lengths came in no order. Real text keeps each script's characters
// together and mispredicts less than that, so the branch-free decoder is
// chosen only above 0.55 (set between Japanese text with ASCII
// punctuation and emoji, about 0.4 and faster by branches, and text of
// every length at random, about 0.7 and faster branch-free).
inline Utf8Shape utf8_shape(const std::uint8_t* s, std::size_t n) noexcept {
  const auto [continuation, three_or_four, four, widest] = simd::count_utf8_bytes(s, n);
  const std::size_t characters = n - continuation;
  const std::uint32_t max_char = widest < 0x80 ? 0x7f : widest <= 0xc3 ? 0xff : widest < 0xf0 ? 0xffff : 0x10ffff;
  // Well-formed, the bytes beyond the first of each character number
  // two-byte + 2 * three-byte + 3 * four-byte, which gives the two-byte
  // ones, and ASCII is the rest. Ill-formed, the figures do not matter:
  // both decoders refuse the text alike.
  const std::size_t two = continuation - 2 * three_or_four - four;
  const double counts[4] = {static_cast<double>(characters - two - three_or_four), static_cast<double>(two),
                            static_cast<double>(three_or_four - four), static_cast<double>(four)};
  const double total = static_cast<double>(characters);
  const double same = counts[0] * counts[0] + counts[1] * counts[1] + counts[2] * counts[2] + counts[3] * counts[3];
  return {characters, max_char, same < 0.45 * total * total};
}

namespace detail {

template <bool kStore, class T>
inline void put_unit([[maybe_unused]] T*& dst, [[maybe_unused]] std::uint32_t unit) noexcept {
  if constexpr (kStore) *dst++ = static_cast<T>(unit);
}

// What the first byte of a sequence says about it, by its length (0 for a
// byte that cannot start one: a continuation byte, 0xc0, 0xc1, 0xf5 and up).
struct SequenceRules {
  std::uint8_t length[256];
  std::uint8_t lead_bits[5];     // the bits of the first byte that belong to the character
  std::uint32_t follow_mask[5];  // over the little-endian word of the sequence: the
  std::uint32_t follow_bits[5];  // bytes after the first must be 10xxxxxx
  std::uint32_t least[5];        // the smallest character of that length, below which it is overlong
};

inline constexpr SequenceRules sequence_rules = [] {
  SequenceRules r{};
  for (int c = 0; c < 0x80; ++c) r.length[c] = 1;
  for (int c = 0xc2; c < 0xe0; ++c) r.length[c] = 2;
  for (int c = 0xe0; c < 0xf0; ++c) r.length[c] = 3;
  for (int c = 0xf0; c < 0xf5; ++c) r.length[c] = 4;
  const std::uint8_t lead_bits[5] = {0, 0x7f, 0x1f, 0x0f, 0x07};
  const std::uint32_t follow_mask[5] = {0, 0, 0xc000, 0xc0c000, 0xc0c0c000};
  const std::uint32_t follow_bits[5] = {0, 0, 0x8000, 0x808000, 0x80808000};
  // An impossible lead fails the overlong test whatever follows it.
  const std::uint32_t least[5] = {0xffffffff, 0, 0x80, 0x800, 0x10000};
  for (int k = 0; k < 5; ++k) {
    r.lead_bits[k] = lead_bits[k];
    r.follow_mask[k] = follow_mask[k];
    r.follow_bits[k] = follow_bits[k];
    r.least[k] = least[k];
  }
  return r;
}();

// Checks and decodes the sequence at s, with at least four bytes readable
// there, without a branch on its length: text that mixes scripts changes
// length at random from one character to the next, which a branch per
// length mispredicts. Returns its length, 0 when it is ill-formed.
inline unsigned decode_sequence(const std::uint8_t* s, std::uint32_t* character) noexcept {
  const std::uint32_t w = simd::load_le<std::uint32_t>(s);
  const unsigned length = sequence_rules.length[w & 0xff];
  // The first byte's bits, then six from each byte after it; those beyond
  // the sequence's own are shifted out again.
  std::uint32_t v = w & sequence_rules.lead_bits[length];
  v = (v << 6) | ((w >> 8) & 0x3f);
  v = (v << 6) | ((w >> 16) & 0x3f);
  v = (v << 6) | ((w >> 24) & 0x3f);
  const std::uint32_t c = v >> (6 * (4 - (length | (length == 0))));
  const bool bad = ((w & sequence_rules.follow_mask[length]) != sequence_rules.follow_bits[length]) |
                   (c < sequence_rules.least[length]) | (c > 0x10ffff) | (c - 0xd800 < 0x800);
  *character = c;
  return bad ? 0 : length;
}

// One sequence at a time, its length told by branches, with runs of ASCII
// and of three-byte characters taken a word at a time: fastest for text in
// one script, where the branches predict well.
template <class T, bool kStore>
bool decode_by_branches(const std::uint8_t* s, const std::uint8_t* const end, T* dst) noexcept {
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
      // Text in East Asian scripts is mostly runs of three-byte characters,
      // which the kernel takes on from here; anything else leaves the run
      // for the checks above.
      const std::uint8_t* const run = s;
      s = simd::decode_three_byte_run<T, kStore>(s, end, dst);
      if constexpr (kStore) dst += (s - run) / 3;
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

// One sequence at a time with no branch on its length, but runs of ASCII
// still a word at a time: fastest for text whose characters change length
// from one to the next.
template <class T, bool kStore>
bool decode_branch_free(const std::uint8_t* s, const std::uint8_t* const end, T* dst) noexcept {
  // Eight ASCII bytes at a time where they come together; otherwise one
  // sequence of any length at a time, while four bytes can be read.
  while (end - s >= 4) {
    if (end - s >= 8 && !(simd::load_le64(s) & simd::kLaneHigh)) {
      if constexpr (kStore) {
        for (int k = 0; k != 8; ++k) dst[k] = static_cast<T>(s[k]);
        dst += 8;
      }
      s += 8;
      continue;
    }
    std::uint32_t c;
    const unsigned length = detail::decode_sequence(s, &c);
    if (length == 0) return false;
    detail::put_unit<kStore>(dst, c);
    s += length;
  }
  // The last bytes, a sequence at a time, with its length told by branches.
  while (s != end) {
    const std::uint32_t c = *s;
    const auto left = static_cast<std::size_t>(end - s);
    const unsigned length = detail::sequence_rules.length[c];
    if (length == 0 || length > left) return false;
    std::uint8_t word[4] = {0, 0, 0, 0};
    for (unsigned k = 0; k != length; ++k) word[k] = s[k];
    std::uint32_t character;
    if (detail::decode_sequence(word, &character) != length) return false;
    detail::put_unit<kStore>(dst, character);
    s += length;
  }
  return true;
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
  return detail::decode_by_branches<T, kStore>(s, s + n, dst);
}

// The same, faster for text that utf8_shape finds mixed.
template <class T>
bool decode_mixed_utf8(const std::uint8_t* s, std::size_t n, T* dst) noexcept {
  return detail::decode_branch_free<T, true>(s, s + n, dst);
}

// Whether the n bytes at s are well-formed UTF-8.
inline bool is_valid_utf8(const std::uint8_t* s, std::size_t n) noexcept {
  return decode_utf8<char32_t, false>(s, n, nullptr);
}

}  // namespace glimor::de
