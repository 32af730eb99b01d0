// escape_mask against its unit-by-unit definition, in every width:
// a unit to escape at every position of the block must set exactly its own
// bit, and the units around the borders of the escaped range (and,
// for two and four bytes, those whose top bit a signed comparison would
// misread) must set none.
#include "simd/escape_mask.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

template <class T>
bool needs_escape(T c) {
  return c < 0x20 || c == 0x22 || c == 0x5c;
}

template <class T>
std::uint64_t reference(const T* s) {
  std::uint64_t bits = 0;
  for (std::size_t k = 0; k != glimor::simd::kBlockUnits<T>; ++k)
    if (needs_escape(s[k])) bits |= std::uint64_t{1} << k;
  return bits;
}

template <class T>
long check_width(const std::vector<std::uint32_t>& values, long* checks) {
  constexpr std::size_t n = glimor::simd::kBlockUnits<T>;
  long failures = 0;
  for (std::uint32_t fill : values) {
    for (std::uint32_t odd : values) {
      // One odd unit at every position; then every third unit odd.
      for (std::size_t pos = 0; pos <= n; ++pos) {
        std::vector<T> block(n, static_cast<T>(fill));
        if (pos < n) block[pos] = static_cast<T>(odd);
        else
          for (std::size_t k = 0; k < n; k += 3) block[k] = static_cast<T>(odd);
        ++*checks;
        if (glimor::simd::escape_mask(block.data()) != reference(block.data())) {
          ++failures;
          std::printf("width %zu fill %x odd %x pos %zu\n", sizeof(T), fill, odd, pos);
        }
      }
    }
  }
  return failures;
}

}  // namespace

int main() {
  const std::vector<std::uint32_t> bytes = {0x00, 0x09, 0x1f, 0x20, 0x21, 0x22, 0x23, 0x5b, 0x5c, 0x5d, 0x7f, 0x80, 0x9f, 0xa2, 0xdc, 0xff};
  std::vector<std::uint32_t> units2 = bytes;
  for (std::uint32_t v : {0x100u, 0x122u, 0x15cu, 0x7fffu, 0x8000u, 0x801fu, 0xd800u, 0xff22u, 0xffffu}) units2.push_back(v);
  std::vector<std::uint32_t> units4 = units2;
  for (std::uint32_t v : {0x10000u, 0x10022u, 0x1f600u, 0x10ffffu}) units4.push_back(v);
  long checks = 0;
  const long failures = check_width<std::uint8_t>(bytes, &checks) + check_width<std::uint16_t>(units2, &checks) +
                        check_width<std::uint32_t>(units4, &checks);
  std::printf("%ld checks, %ld failures\n", checks, failures);
  return failures == 0 ? 0 : 1;
}
