// leading_digits against a byte-by-byte count and sum: every run length
// from none to sixteen, ended by every byte that is not a digit (the
// neighbours of '0' and '9', and 0xfa..0xff, whose carry a word-wide test
// must not let pass), with digits again after the end, which must not
// count; each read from a buffer that ends with the sixteen bytes, so a
// read past them trips AddressSanitizer.
#include "simd/digit_lanes.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

struct Reference {
  std::uint64_t value;
  unsigned count;
};

Reference reference(const std::uint8_t* p) {
  Reference r{0, 0};
  while (r.count < glimor::simd::kDigitRunBytes && p[r.count] >= '0' && p[r.count] <= '9')
    r.value = r.value * 10 + (p[r.count++] - '0');
  return r;
}

// A pseudo-random digit character: the same sequence on every machine.
std::uint8_t next_digit(std::uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return static_cast<std::uint8_t>('0' + (*state >> 16) % 10);
}

}  // namespace

int main() {
  constexpr unsigned kBytes = glimor::simd::kDigitRunBytes;
  long checks = 0, failures = 0;
  std::vector<std::uint8_t> enders;
  for (unsigned c = 0; c < 256; ++c)
    if (c < '0' || c > '9') enders.push_back(static_cast<std::uint8_t>(c));
  std::uint32_t state = 12345;
  for (unsigned count = 0; count <= kBytes; ++count) {
    for (std::uint8_t ender : enders) {
      // Nines and zeros are the extremes of every lane's sum; the random
      // runs mix the rest.
      for (int fill = 0; fill < 4; ++fill) {
        std::vector<std::uint8_t> text(kBytes);
        for (unsigned k = 0; k < kBytes; ++k) {
          text[k] = fill == 0 ? '9' : fill == 1 ? '0' : next_digit(&state);
        }
        if (count < kBytes) text[count] = ender;
        const Reference want = reference(text.data());
        const glimor::simd::DigitRun got = glimor::simd::leading_digits(text.data());
        ++checks;
        if (got.count != want.count || got.value != want.value) {
          ++failures;
          std::printf("count %u ender 0x%02x fill %d: got %u digits worth %llu, want %u worth %llu\n", count, ender,
                      fill, got.count, static_cast<unsigned long long>(got.value), want.count,
                      static_cast<unsigned long long>(want.value));
        }
      }
    }
  }
  std::printf("%ld checks, %ld failures\n", checks, failures);
  return failures == 0 ? 0 : 1;
}
