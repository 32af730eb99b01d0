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

class KeyHashes {
 public:
  // The longest key text remembered; longer keys are rare, and their
  // hashing is a smaller part of their cost.
  static constexpr std::size_t kLongest = 32;

  // The hash of the ASCII text s of n bytes (2 <= n <= kLongest) when it is
  // known, else -1 (which no str hash is).
  Py_hash_t find(const char* s, std::size_t n) const noexcept {
    const Entry& e = entries_[slot_of(s, n)];
    if (e.length == n && std::memcmp(e.text, s, n) == 0) return e.hash;
    return -1;
  }

  // Remembers h as the hash of that text, in place of what shared its slot.
  void remember(const char* s, std::size_t n, Py_hash_t h) noexcept {
    Entry& e = entries_[slot_of(s, n)];
    e.hash = h;
    e.length = static_cast<std::uint8_t>(n);
    std::memcpy(e.text, s, n);
  }

 private:
  static constexpr std::size_t kSlots = 256;

  struct Entry {
    Py_hash_t hash = -1;
    std::uint8_t length = 0;  // 0: empty
    char text[kLongest];
  };

  // Mixes the first and the last bytes (which overlap for short texts) and
  // the length; keys of one document mostly differ in both.
  static std::size_t slot_of(const char* s, std::size_t n) noexcept {
    std::uint64_t a, b;
    if (n >= 8) {
      a = simd::load_le64(s);
      b = simd::load_le64(s + n - 8);
    } else if (n >= 4) {
      a = simd::load_le<std::uint32_t>(s);
      b = simd::load_le<std::uint32_t>(s + n - 4);
    } else {
      a = simd::load_le<std::uint16_t>(s);
      b = simd::load_le<std::uint16_t>(s + n - 2);
    }
    const std::uint64_t h = (a * 0x9e3779b97f4a7c15ULL) ^ (b * 0xc2b2ae3d27d4eb4fULL) ^ n;
    return static_cast<std::size_t>(h >> 56) % kSlots;
  }

  Entry entries_[kSlots];
};

// One for the process: the module lives in a single interpreter, and every
// parse holds its GIL while it reads or writes here.
inline KeyHashes key_hashes;

}  // namespace glimor::de
