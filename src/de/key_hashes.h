// The hashes of recent member keys, by their text.
//
// Every member key becomes a new str, and its dict hashes it: for the short
// keys that repeat across the objects of a document (and across documents),
// that hash costs more than the rest of making the key. The hash of a str is
// a function of its text alone for the life of the process (the hash secret
// is fixed at start-up), so a new key whose text was seen before is given
// the hash found then; the str is the same one, with the hash the
// interpreter would have stored in it on first use. Holds no objects: only
// texts and numbers.
#pragma once

#include "core/py.h"
#include "simd/words.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace glimor::de {

// A key's text as the table reads it: four words, at the start, at the end
// and at two places between (which overlap the others for keys of 16 bytes
// or less, and fill the middle of longer ones), so that the words and the
// length tell every text of up to 32 bytes apart, and are compared without
// a call and without a branch on the length.
struct KeyText {
  std::size_t n;  // 2 <= n <= KeyHashes::kLongest
  std::uint64_t words[4];

  // Reads the text at s, and writes it at `copy` on the way: one choice by
  // length serves both, since a key's length is a coin toss from one
  // member to the next, and every such branch costs a mispredict.
  KeyText(const char* s, std::size_t length, char* copy) noexcept : n(length) {
    if (n >= 8) {
      // Bytes [0, 8), [8, 16) or as near as fits, [n - 16, n - 8) or as
      // near as fits, and [n - 8, n): all of them for n <= 32, and none
      // outside the text.
      const std::size_t at[4] = {0, n >= 16 ? 8 : n - 8, n >= 16 ? n - 16 : 0, n - 8};
      for (int k = 0; k != 4; ++k) words[k] = simd::load_le64(s + at[k]);
      for (int k = 0; k != 4; ++k) simd::store_le64(copy + at[k], words[k]);
    } else if (n >= 4) {
      words[0] = simd::load_le<std::uint32_t>(s);
      words[1] = simd::load_le<std::uint32_t>(s + n - 4);
      simd::store_le(copy, static_cast<std::uint32_t>(words[0]));
      simd::store_le(copy + n - 4, static_cast<std::uint32_t>(words[1]));
      words[2] = words[3] = 0;
    } else {
      words[0] = simd::load_le<std::uint16_t>(s);
      words[1] = simd::load_le<std::uint16_t>(s + n - 2);
      simd::store_le(copy, static_cast<std::uint16_t>(words[0]));
      simd::store_le(copy + n - 2, static_cast<std::uint16_t>(words[1]));
      words[2] = words[3] = 0;
    }
  }
};

class KeyHashes {
 public:
  // The longest key text remembered; longer keys are rare, and their
  // hashing is a smaller part of their cost.
  static constexpr std::size_t kLongest = 32;

  // The hash of the ASCII text t when it is known, else -1 (which no str
  // hash is).
  Py_hash_t find(const KeyText& t) const noexcept {
    const Entry& e = entries_[slot_of(t)];
    // One test of everything, which holds for almost every key once the
    // document's keys have been met.
    const std::uint64_t differ = (e.length ^ t.n) | (e.words[0] ^ t.words[0]) | (e.words[1] ^ t.words[1]) |
                                 (e.words[2] ^ t.words[2]) | (e.words[3] ^ t.words[3]);
    return differ == 0 ? e.hash : -1;
  }

  // Remembers h as the hash of that text, in place of what shared its slot.
  void remember(const KeyText& t, Py_hash_t h) noexcept {
    Entry& e = entries_[slot_of(t)];
    e.hash = h;
    e.length = t.n;
    for (int k = 0; k != 4; ++k) e.words[k] = t.words[k];
  }

 private:
  // Far more slots than a document has distinct keys, so that two of its
  // keys seldom share one and push each other out on every object: with
  // 90 keys (a page of tweets), 256 slots leave about 15 keys without a
  // slot of their own, 1024 about 4. Only the slots in use are ever
  // touched.
  static constexpr std::size_t kSlots = 1024;

  struct Entry {
    Py_hash_t hash = -1;
    std::size_t length = 0;  // 0: empty
    std::uint64_t words[4] = {};
  };

  // Mixes the first and the last bytes (which overlap for short texts) and
  // the length; keys of one document mostly differ in both.
  static std::size_t slot_of(const KeyText& t) noexcept {
    const std::uint64_t h = (t.words[0] * 0x9e3779b97f4a7c15ULL) ^ (t.words[3] * 0xc2b2ae3d27d4eb4fULL) ^
                            (t.words[1] * 0xff51afd7ed558ccdULL) ^ t.n;
    return static_cast<std::size_t>(h >> 54) % kSlots;
  }

  Entry entries_[kSlots];
};

// One for the process: the module lives in a single interpreter, and every
// parse holds its GIL while it reads or writes here.
inline KeyHashes key_hashes;

}  // namespace glimor::de
