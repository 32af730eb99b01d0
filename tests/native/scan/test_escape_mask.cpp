// escape_mask against its byte-by-byte definition: a byte to escape at
// every position of the block must set exactly its own bit, and the bytes
// around the borders of the escaped range (and those whose top bit a signed
// comparison would misread) must set none.
#include "simd/escape_mask.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using glimor::simd::needs_escape;

std::uint64_t reference(const std::uint8_t* s) {
  std::uint64_t bits = 0;
  for (std::size_t k = 0; k != 64; ++k)
    if (needs_escape(s[k])) bits |= std::uint64_t{1} << k;
  return bits;
}

}  // namespace

// The rule every kernel is checked against, checked itself: exactly the
// control characters, the quotation mark and the backslash, in its table
// and for every unit width.
long check_rule() {
  long failures = 0;
  for (unsigned c = 0; c != 0x110000; ++c) {
    const bool want = c < 0x20 || c == 0x22 || c == 0x5c;
    const bool table = c < 256 ? glimor::simd::kNeedsEscape.is[c] : false;
    if (needs_escape(c) != want || (c < 0x10000 && needs_escape(static_cast<std::uint16_t>(c)) != want) ||
        (c < 256 && (table != want || needs_escape(static_cast<std::uint8_t>(c)) != want))) {
      ++failures;
      std::printf("needs_escape(%#x) is not %d\n", c, want);
    }
  }
  return failures;
}

int main() {
  const std::vector<std::uint8_t> bytes = {0x00, 0x09, 0x1f, 0x20, 0x21, 0x22, 0x23, 0x5b,
                                           0x5c, 0x5d, 0x7f, 0x80, 0x9f, 0xa2, 0xdc, 0xff};
  long checks = 0, failures = check_rule();
  for (std::uint8_t fill : bytes) {
    for (std::uint8_t odd : bytes) {
      // One odd byte at every position; then every third byte odd.
      for (std::size_t pos = 0; pos <= 64; ++pos) {
        std::vector<std::uint8_t> block(64, fill);
        if (pos < 64) block[pos] = odd;
        else
          for (std::size_t k = 0; k < 64; k += 3) block[k] = odd;
        ++checks;
        if (glimor::simd::escape_mask(block.data()) != reference(block.data())) {
          ++failures;
          std::printf("fill %x odd %x pos %zu\n", fill, odd, pos);
        }
      }
    }
  }
  std::printf("%ld checks, %ld failures\n", checks, failures);
  return failures == 0 ? 0 : 1;
}
