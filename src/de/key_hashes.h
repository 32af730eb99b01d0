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

// A key's text as the table reads it: its first and last bytes, in two
// words that overlap for short texts and together hold all of a text of up
// to 16 bytes, which is then compared and copied without a call.
struct KeyText {
  const char* s;
  std::size_t n;  // 2 <= n <= KeyHashes::kLongest
  std::uint64_t first, last;

  // Reads the text, and writes it at `copy` on the way: one choice by
  // length serves both, since a key's length is a coin toss from one
  // member to the next, and every such branch costs a mispredict.
  KeyText(const char* text, std::size_t length, char* copy) noexcept : s(text), n(length) {
    if (n >= 8) {
      first = simd::load_le64(s);
      last = simd::load_le64(s + n - 8);
      if (n > 16) {
        std::memcpy(copy, s, n);
      } else {
        simd::store_le64(copy, first);
        simd::store_le64(copy + n - 8, last);
      }
    } else if (n >= 4) {
      first = simd::load_le<std::uint32_t>(s);
      last = simd::load_le<std::uint32_t>(s + n - 4);
      simd::store_le(copy, static_cast<std::uint32_t>(first));
      simd::store_le(copy + n - 4, static_cast<std::uint32_t>(last));
    } else {
      first = simd::load_le<std::uint16_t>(s);
      last = simd::load_le<std::uint16_t>(s + n - 2);
      simd::store_le(copy, static_cast<std::uint16_t>(first));
      simd::store_le(copy + n - 2, static_cast<std::uint16_t>(last));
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
    // The two words hold every byte up to 16; beyond, the middle is
    // compared too.
    if (e.length == t.n && e.first == t.first && e.last == t.last &&
        (t.n <= 16 || std::memcmp(e.middle, t.s + 8, t.n - 16) == 0))
      return e.hash;
    return -1;
  }

  // Remembers h as the hash of that text, in place of what shared its slot.
  void remember(const KeyText& t, Py_hash_t h) noexcept {
    Entry& e = entries_[slot_of(t)];
    e.hash = h;
    e.length = static_cast<std::uint8_t>(t.n);
    e.first = t.first;
    e.last = t.last;
    if (t.n > 16) std::memcpy(e.middle, t.s + 8, t.n - 16);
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
    std::uint8_t length = 0;  // 0: empty
    std::uint64_t first = 0, last = 0;
    char middle[kLongest - 16];  // bytes 8 to n - 8 of a text longer than 16
  };

  // Mixes the first and the last bytes (which overlap for short texts) and
  // the length; keys of one document mostly differ in both.
  static std::size_t slot_of(const KeyText& t) noexcept {
    const std::uint64_t h = (t.first * 0x9e3779b97f4a7c15ULL) ^ (t.last * 0xc2b2ae3d27d4eb4fULL) ^ t.n;
    return static_cast<std::size_t>(h >> 54) % kSlots;
  }

  Entry entries_[kSlots];
};

// One for the process: the module lives in a single interpreter, and every
// parse holds its GIL while it reads or writes here.
inline KeyHashes key_hashes;

}  // namespace glimor::de
