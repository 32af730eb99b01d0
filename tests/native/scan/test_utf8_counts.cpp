// count_utf8_bytes against a byte-by-byte count: every length up to a few
// vectors past the first 16 bytes, and lengths across the 255-vector blocks
// of the counters, of random bytes of every value, of bytes that all count
// (so that a counter overflowing its byte shows), and of text with one byte
// of each class at every position. Buffers are sized exactly, so that ASan
// catches a read past them.
#include "simd/utf8_counts.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

long checks = 0, failures = 0;

void check(const std::vector<std::uint8_t>& text, const char* what) {
  std::size_t continuation = 0, three_or_four = 0, four = 0;
  std::uint8_t widest = 0;
  for (std::uint8_t b : text) {
    continuation += b >= 0x80 && b <= 0xbf;
    three_or_four += b >= 0xe0;
    four += b >= 0xf0;
    if (b > widest) widest = b;
  }
  const glimor::simd::Utf8ByteCounts got = glimor::simd::count_utf8_bytes(text.data(), text.size());
  ++checks;
  if (got.continuation != continuation || got.three_or_four != three_or_four || got.four != four ||
      got.widest != widest) {
    ++failures;
    std::printf("%s, %zu bytes: got %zu %zu %zu %u, expected %zu %zu %zu %u\n", what, text.size(), got.continuation,
                got.three_or_four, got.four, got.widest, continuation, three_or_four, four, widest);
  }
}

}  // namespace

int main() {
  std::uint32_t seed = 88172645u;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return static_cast<std::uint8_t>(seed >> 7);
  };
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 80; ++n) lengths.push_back(n);
  // Around one and two full blocks of 255 vectors.
  for (std::size_t n : {4080, 4081, 4095, 4096, 4111, 8160, 8175, 8176, 8191}) lengths.push_back(n);
  const std::uint8_t every_class[] = {0x41, 0x80, 0xbf, 0xc2, 0xdf, 0xe0, 0xef, 0xf0, 0xff};
  for (std::size_t n : lengths) {
    std::vector<std::uint8_t> text(n);
    for (auto& b : text) b = next();
    check(text, "random");
    for (std::uint8_t b : every_class) {
      check(std::vector<std::uint8_t>(n, b), "one byte repeated");
    }
    if (n <= 80) {
      for (std::uint8_t b : every_class) {
        for (std::size_t at = 0; at < n; ++at) {
          std::vector<std::uint8_t> one(n, 'a');
          one[at] = b;
          check(one, "one byte among ASCII");
        }
      }
    }
  }
  std::printf("%ld checks, %ld failures\n", checks, failures);
  return failures ? 1 : 0;
}
