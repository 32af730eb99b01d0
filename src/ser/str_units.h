// The text of a str from its own code units, for the str result: how many
// units a str's escapes add (and which units they are), and the units
// themselves, escaped, a block at a time.
#pragma once

#include "core/copy.h"
#include "core/py.h"
#include "ser/escapes.h"
#include "simd/ascii.h"
#include "simd/escape_rule.h"
#include "simd/plain_runs.h"
#include "simd/unit_scan.h"
#include "simd/words.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace glimor::ser {

namespace detail {

// The units in one block of the escape writer: 64 bytes' worth.
template <class T>
inline constexpr std::size_t kBlockUnits = 64 / sizeof(T);

// Writes the block of units at s, escaped, at *d (moved past them); bit k
// of `bits` is set when unit k needs an escape. The run before each escape
// is copied as a whole block's bytes whatever its length (what lies past
// the run is written over next, by the escape or the next run), and the
// escape as its six-unit row: no branch on any one unit, and none whose
// count changes from run to run. Reads the block and the one after it,
// and writes within seven blocks' worth of units past *d (six a unit, and
// a copy's spill).
template <class T>
[[gnu::always_inline]] inline void write_escaped_block(const T* s, std::uint64_t bits, T** dst) noexcept {
  constexpr std::size_t kUnits = kBlockUnits<T>;
  T* d = *dst;
  std::size_t at = 0;
  while (bits != 0) {
    const auto p = static_cast<std::size_t>(std::countr_zero(bits));
    bits &= bits - 1;
    std::memcpy(d, s + at, 64);
    d += p - at;
    const T c = s[p];
    std::memcpy(d, unit_escapes<T>.units[c], sizeof unit_escapes<T>.units[c]);
    d += c < 0x20 ? 6 : 2;
    at = p + 1;
  }
  std::memcpy(d, s + at, 64);
  *dst = d + (kUnits - at);
}

// Where a block's units to escape come from: the bits that the walk's scan
// of the str wrote down (bit k % 8 of byte k / 8 for unit k, clear past the
// last unit and for the eight bytes after them), for the block of kUnits
// units from unit i, a multiple of kUnits.
template <std::size_t kUnits>
struct ReadEscapes {
  const std::uint8_t* bits;
  template <class T>
  std::uint64_t operator()(std::size_t i, const T*) const noexcept {
    if constexpr (kUnits == 16) return simd::load_le<std::uint16_t>(bits + i / 8);
    else if constexpr (kUnits == 32) return simd::load_le<std::uint32_t>(bits + i / 8);
    else return simd::load_le<std::uint64_t>(bits + i / 8);
  }
};

// Writes the leading blocks of the n units at s, escaped, at *d (moved past
// them), for text whose units are as wide as the result's, while a block
// has the next one after it and the room ending at `end` holds what
// write_escaped_block stores; returns how many units were taken, the rest
// being for write_escaped_staged.
template <class T, class FindOrRead>
inline std::size_t write_escaped_blocks(const T* s, std::size_t n, T** d, const T* end, FindOrRead to_escape) noexcept {
  constexpr std::size_t kUnits = kBlockUnits<T>;
  std::size_t i = 0;
  for (; n - i >= 2 * kUnits && static_cast<std::size_t>(end - *d) >= 7 * kUnits; i += kUnits)
    write_escaped_block(s + i, to_escape(i, s + i), d);
  return i;
}

// Writes units i to n of s (no wider than D), escaped, at *d (moved past
// them), a block at a time while the room ending at `end` holds what
// write_escaped_block stores; returns how far it got. Each block is copied
// first, widened to D and padded with spaces (which need no escape) past
// the text, so that a str's last block, a str narrower than the result,
// and a short str all take the block writer, which reads two whole blocks.
template <class S, class D, class FindOrRead>
inline std::size_t write_escaped_staged(const S* s, std::size_t n, std::size_t i, D** d, const D* end,
                                        FindOrRead to_escape) noexcept {
  constexpr std::size_t kUnits = kBlockUnits<D>;
  alignas(16) D stage[2 * kUnits];
  std::fill_n(stage + kUnits, kUnits, D{' '});
  while (i != n && static_cast<std::size_t>(end - *d) >= 7 * kUnits) {
    if (n - i >= kUnits) {
      for (std::size_t k = 0; k != kUnits; ++k) stage[k] = s[i + k];
      write_escaped_block(stage, to_escape(i, static_cast<const D*>(stage)), d);
      i += kUnits;
      continue;
    }
    // The last block: the padding comes out as the last units, and the
    // cursor goes back over them.
    const std::size_t m = n - i;
    std::fill_n(stage, kUnits, D{' '});  // over an earlier block's units
    if constexpr (sizeof(S) == sizeof(D))
      copy_short(reinterpret_cast<char*>(stage), reinterpret_cast<const char*>(s + i), m * sizeof(D));
    else if constexpr (sizeof(S) == 1) simd::widen_bytes(s + i, m, stage);
    else std::copy_n(s + i, m, stage);
    write_escaped_block(stage, to_escape(i, static_cast<const D*>(stage)), d);
    *d -= kUnits - m;
    return n;
  }
  return i;
}

// Writes the n units at s, escaped, as units of type D at d, whose room
// ends at `end`; returns the end of what was written.
template <class S, class D, class FindOrRead>
inline D* write_escaped_units(const S* s, std::size_t n, D* d, const D* end, FindOrRead to_escape) noexcept {
  std::size_t i = 0;
  if constexpr (sizeof(S) == sizeof(D)) i = write_escaped_blocks(reinterpret_cast<const D*>(s), n, &d, end, to_escape);
  i = write_escaped_staged(s, n, i, &d, end, to_escape);
  // Only near the end of the result, where a block's stores would not fit.
  for (; i != n; ++i) {
    const std::uint32_t c = s[i];
    if (!simd::needs_escape(c)) [[likely]] {
      *d++ = static_cast<D>(c);
      continue;
    }
    const std::size_t length = c < 0x20 ? 6 : 2;
    write_escape(d, c, length);
    d += length;
  }
  return d;
}

// The n units at s copied as units of type D.
template <class S, class D>
inline D* copy_units(const S* s, std::size_t n, D* d) noexcept {
  // A one-byte str into a wider result: the strs are mostly short, and
  // the widening kernel takes them in a step or two.
  if constexpr (sizeof(S) == 1 && sizeof(D) > 1) return simd::widen_bytes(s, n, d);
  else return std::copy_n(s, n, d);
}

}  // namespace detail

using simd::UnitScan;

// What the non-ASCII str s asks of the str result: its escapes' extra units,
// and whether it holds a surrogate; its units to escape go to `bits` as
// simd::scan_units writes them, when there are any, which needs room for
// (length + 7) / 8 + 1 bytes.
inline UnitScan scan_str_units(PyObject* s, std::uint8_t* bits) noexcept {
  const auto n = static_cast<std::size_t>(PyUnicode_GET_LENGTH(s));
  const void* data = PyUnicode_DATA(s);
  switch (PyUnicode_KIND(s)) {
    case PyUnicode_1BYTE_KIND: {
      // One byte a character, and the same bytes are special as in UTF-8:
      // the kernel of the byte writers tests short strs in a step or two.
      const auto* units = static_cast<const Py_UCS1*>(data);
      return simd::is_plain(units, n) ? UnitScan{0, false} : simd::scan_units(units, n, bits);
    }
    case PyUnicode_2BYTE_KIND: return simd::scan_units(static_cast<const Py_UCS2*>(data), n, bits);
    default: return simd::scan_units(static_cast<const Py_UCS4*>(data), n, bits);
  }
}

// Writes the units of the str s, whose kind is no wider than D, escaped, at
// d, whose room ends at `end`, with the bits that scan_str_units wrote of
// it, or null when it found nothing to escape; returns the end of what was
// written.
template <class D>
inline D* write_escaped_str_units(PyObject* s, const std::uint8_t* escape_bits, D* d, const D* end) noexcept {
  const auto n = static_cast<std::size_t>(PyUnicode_GET_LENGTH(s));
  const void* data = PyUnicode_DATA(s);
  const auto write = [&](const auto* units) {
    if (!escape_bits) return detail::copy_units(units, n, d);
    return detail::write_escaped_units(units, n, d, end, detail::ReadEscapes<detail::kBlockUnits<D>>{escape_bits});
  };
  switch (PyUnicode_KIND(s)) {
    case PyUnicode_1BYTE_KIND: return write(static_cast<const Py_UCS1*>(data));
    case PyUnicode_2BYTE_KIND:
      if constexpr (sizeof(D) >= 2) return write(static_cast<const Py_UCS2*>(data));
      break;  // GCOVR_EXCL_LINE: the result is as wide as its widest span
    default:
      if constexpr (sizeof(D) == 4) return write(static_cast<const Py_UCS4*>(data));
      break;  // GCOVR_EXCL_LINE: the result is as wide as its widest span
  }
  return d;  // GCOVR_EXCL_LINE: the result is as wide as its widest span
}

}  // namespace glimor::ser
