// The ASCII kernels against their byte-by-byte definitions, for every
// length across the vector steps: is_ascii must see a high byte wherever it
// lies, and widen_bytes must write each byte, ASCII or not, as one code unit
// of every width, nothing outside its n units, and return their end.
#include "simd/ascii.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

template <class T>
bool widen_checks(const std::vector<unsigned char>& src) {
  const std::size_t n = src.size();
  std::vector<T> dst(n + 32, T(0x5a5a));
  T* end = glimor::simd::widen_bytes(src.data(), n, dst.data() + 16);
  if (end != dst.data() + 16 + n) return false;
  for (std::size_t k = 0; k < 16; ++k)
    if (dst[k] != T(0x5a5a) || dst[16 + n + k] != T(0x5a5a)) return false;
  for (std::size_t k = 0; k < n; ++k)
    if (dst[16 + k] != src[k]) return false;
  return true;
}

}  // namespace

int main() {
  long checks = 0, failures = 0;
  for (std::size_t n = 0; n <= 80; ++n) {
    std::vector<unsigned char> text(n);
    for (std::size_t k = 0; k < n; ++k) text[k] = static_cast<unsigned char>(k * 37 % 128);
    checks += 4;
    if (!glimor::simd::is_ascii(reinterpret_cast<const char*>(text.data()), n)) {
      ++failures;
      std::printf("is_ascii ascii n=%zu\n", n);
    }
    // Latin-1 too: every byte value is zero-extended.
    std::vector<unsigned char> latin(n);
    for (std::size_t k = 0; k < n; ++k) latin[k] = static_cast<unsigned char>(k * 37 + 128);
    for (const auto* bytes : {&text, &latin}) {
      if (!widen_checks<std::uint8_t>(*bytes) || !widen_checks<std::uint16_t>(*bytes) ||
          !widen_checks<std::uint32_t>(*bytes)) {
        ++failures;
        std::printf("widen_bytes n=%zu\n", n);
      }
    }
    for (std::size_t pos = 0; pos < n; ++pos) {
      std::vector<unsigned char> high = text;
      high[pos] = 0x80;
      ++checks;
      if (glimor::simd::is_ascii(reinterpret_cast<const char*>(high.data()), n)) {
        ++failures;
        std::printf("is_ascii n=%zu high at %zu\n", n, pos);
      }
    }
  }
  std::printf("%ld checks, %ld failures\n", checks, failures);
  return failures == 0 ? 0 : 1;
}
