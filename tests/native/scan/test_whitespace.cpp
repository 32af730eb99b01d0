// skip_whitespace against its byte-by-byte definition: runs of every length
// across the vector and word steps, of one whitespace byte repeated, of two
// in turn and of the four mixed, ended by every byte that is not
// whitespace (the control bytes next to the whitespace ones among them) or
// by the end of the buffer, which is sized exactly so that ASan catches a
// read past it.
#include "simd/whitespace.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

const std::uint8_t* by_bytes(const std::uint8_t* p, const std::uint8_t* end) {
  while (p != end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
  return p;
}

}  // namespace

int main() {
  long checks = 0, failures = 0;
  const std::uint8_t kWhitespace[4] = {' ', '\n', '\r', '\t'};
  std::uint32_t seed = 12345;
  for (std::size_t length = 0; length <= 48; ++length) {
    // Spaces alone (indentation), tabs alone, tabs then spaces, spaces
    // around one line feed, then three random mixes.
    for (int pattern = 0; pattern < 7; ++pattern) {
      std::vector<std::uint8_t> run(length);
      for (std::size_t k = 0; k < length; ++k) {
        seed = seed * 1103515245u + 12345u;
        switch (pattern) {
          case 0: run[k] = ' '; break;
          case 1: run[k] = '\t'; break;
          case 2: run[k] = k < length / 2 ? '\t' : ' '; break;
          case 3: run[k] = k == length / 2 ? '\n' : ' '; break;
          default: run[k] = kWhitespace[(seed >> 16) & 3]; break;
        }
      }
      // stop == 256: the run ends the buffer.
      for (int stop = 0; stop <= 256; ++stop) {
        if (stop < 256 && (stop == ' ' || stop == '\n' || stop == '\r' || stop == '\t')) continue;
        std::vector<std::uint8_t> text(run);
        if (stop < 256) {
          text.push_back(static_cast<std::uint8_t>(stop));
          // Whitespace again after the stop, which must not be skipped.
          text.push_back(' ');
          text.push_back(' ');
        }
        const std::uint8_t* begin = text.data();
        const std::uint8_t* end = begin + text.size();
        ++checks;
        if (glimor::simd::skip_whitespace(begin, end) != by_bytes(begin, end)) {
          ++failures;
          std::printf("length=%zu pattern=%d stop=%d\n", length, pattern, stop);
        }
      }
    }
  }
  std::printf("%ld checks, %ld failures\n", checks, failures);
  return failures == 0 ? 0 : 1;
}
