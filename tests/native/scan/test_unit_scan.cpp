// scan_units against its unit-by-unit definition, in every width: texts of
// every length up to a few vectors (so that each tail length meets each
// count of whole vectors), drawn from the units around the borders of the
// escaped and surrogate ranges and those that narrowing or a signed
// comparison could misread, must give the same count, surrogate flag and
// bits, with the bits past the last unit clear and nothing written past
// the one byte after them.
#include "simd/unit_scan.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

namespace {

template <class T>
glimor::simd::UnitScan reference(const std::vector<T>& s) {
  glimor::simd::UnitScan r{0, false};
  for (const T c : s) {
    r.extra += c < 0x20 ? 5 : (c == 0x22 || c == 0x5c) ? 1 : 0;
    if (c >= 0xd800 && c <= 0xdfff) r.surrogate = true;
  }
  return r;
}

template <class T>
long check_width(const std::vector<std::uint32_t>& values, std::mt19937& rng, long* checks) {
  long failures = 0;
  for (std::size_t n = 0; n <= 150; ++n) {
    for (int round = 0; round != 40; ++round) {
      // Mostly one plain unit, so that the odd ones stand alone or in runs.
      std::vector<T> s(n, static_cast<T>(values[round % values.size()] >= 0x20 ? values[round % values.size()] : 'a'));
      const std::size_t odd = rng() % (n + 1);
      for (std::size_t k = 0; k != odd; ++k) s[rng() % n] = static_cast<T>(values[rng() % values.size()]);
      ++*checks;
      std::vector<std::uint8_t> bits((n + 7) / 8 + 8, 0xa5), want_bits((n + 7) / 8, 0);
      for (std::size_t k = 0; k != n; ++k)
        if (glimor::simd::needs_escape(s[k])) want_bits[k / 8] |= static_cast<std::uint8_t>(1u << (k % 8));
      const auto got = glimor::simd::scan_units(s.data(), n, bits.data());
      const auto want = reference(s);
      // With nothing to escape the bits are not needed, and may be left as they were.
      bool bits_ok = want.extra == 0 || std::equal(want_bits.begin(), want_bits.end(), bits.begin());
      for (std::size_t k = want_bits.size() + 1; k < bits.size(); ++k) bits_ok = bits_ok && bits[k] == 0xa5;
      if (got.extra != want.extra || got.surrogate != want.surrogate || !bits_ok) {
        ++failures;
        std::printf("width %zu length %zu: extra %zu surrogate %d, want %zu %d; bits %s\n", sizeof(T), n, got.extra,
                    got.surrogate, want.extra, want.surrogate, bits_ok ? "right" : "wrong");
      }
    }
  }
  // A run long enough to fill the lanes' sums many times over.
  std::vector<T> run(300000, static_cast<T>(0x1f));
  std::vector<std::uint8_t> bits(run.size() / 8 + 1);
  ++*checks;
  if (glimor::simd::scan_units(run.data(), run.size(), bits.data()).extra != 5 * run.size()) {
    ++failures;
    std::printf("width %zu: long run of control characters miscounted\n", sizeof(T));
  }
  return failures;
}

}  // namespace

int main() {
  std::mt19937 rng(12345);
  const std::vector<std::uint32_t> bytes = {0x00, 0x09, 0x1f, 0x20, 0x21, 0x22, 0x23, 0x5b,
                                            0x5c, 0x5d, 0x7f, 0x80, 0x9f, 0xa2, 0xdc, 0xff};
  std::vector<std::uint32_t> units2 = bytes;
  for (std::uint32_t v : {0x100u, 0x122u, 0x15cu, 0x7fffu, 0x8000u, 0x801fu, 0x8022u, 0xd7ffu, 0xd800u, 0xdbffu,
                          0xdc00u, 0xdfffu, 0xe000u, 0xff22u, 0xffffu})
    units2.push_back(v);
  std::vector<std::uint32_t> units4 = units2;
  for (std::uint32_t v : {0x10000u, 0x10022u, 0x1d800u, 0x1f600u, 0x10ffffu}) units4.push_back(v);
  long checks = 0;
  const long failures = check_width<std::uint8_t>(bytes, rng, &checks) +
                        check_width<std::uint16_t>(units2, rng, &checks) +
                        check_width<std::uint32_t>(units4, rng, &checks);
  std::printf("%ld checks, %ld failures\n", checks, failures);
  return failures == 0 ? 0 : 1;
}
