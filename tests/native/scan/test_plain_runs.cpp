// The vector scans must return exactly the index of the plain block-by-block
// definition, for every length and every position and kind of special byte,
// copy_if_plain must copy exactly the clean strings, writing nothing
// outside the n bytes it was given, and a step of copy_until_special must
// stop on the first special byte with every byte before it copied.
#include "simd/plain_runs.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

bool special(std::uint8_t c) { return glimor::simd::needs_escape(c); }

// The definition: 8-byte blocks up to the last full one, then one 4-byte window.
std::size_t reference(const std::uint8_t* p, std::size_t n) {
  std::size_t i = 0, full = n / 8 * 8;
  auto clean = [&](std::size_t at, std::size_t len) {
    for (std::size_t k = 0; k < len; ++k)
      if (special(p[at + k])) return false;
    return true;
  };
  while (i < full && clean(i, 8)) i += 8;
  if (n - i > 3 && clean(i, 4)) i += 4;
  return i;
}

// copy_if_plain (and copy_if_plain_short, below 16 bytes) and is_plain on
// src (n bytes): their answer must be `clean`, and a clean string must
// arrive whole with the guard bytes around it untouched.
bool copy_checks(const std::vector<std::uint8_t>& src, bool clean) {
  const std::size_t n = src.size();
  if (glimor::simd::is_plain(src.data(), n) != clean) return false;
  for (const bool short_body : {false, true}) {
    if (short_body && n >= 16) continue;
    std::vector<char> dst(n + 32, '#');
    const bool got = short_body ? glimor::simd::copy_if_plain_short(dst.data() + 16, src.data(), n)
                                : glimor::simd::copy_if_plain(dst.data() + 16, src.data(), n);
    if (got != clean) return false;
    for (std::size_t k = 0; k < 16; ++k)
      if (dst[k] != '#' || dst[16 + n + k] != '#') return false;
    if (!clean) continue;
    for (std::size_t k = 0; k < n; ++k)
      if (static_cast<std::uint8_t>(dst[16 + k]) != src[k]) return false;
  }
  return true;
}

// One step of copy_until_special from every offset whose step holds the
// first special byte at or after pos (or from every offset, when pos is n),
// so that it falls in every lane: the count, the copied bytes and whether a
// high byte lies among them must match the bytes themselves.
bool step_checks(const std::vector<std::uint8_t>& src, std::size_t pos) {
  constexpr std::size_t step = glimor::simd::kCopyStep;
  const std::size_t n = src.size();
  if (n < step) return true;
  for (std::size_t at = pos < n && pos >= step ? pos - step + 1 : 0; at + step <= n && at <= pos; ++at) {
    std::size_t want = 0;
    bool high = false;
    while (want < step && !special(src[at + want])) high |= src[at + want++] >= 0x80;
    std::vector<std::uint8_t> dst(step, '#');
    unsigned bits = 0;
    std::size_t got;
    const bool whole = glimor::simd::copy_until_special(dst.data(), src.data() + at, &got, &bits);
    if (got != want || whole != (want == step) || (bits != 0) != high) return false;
    for (std::size_t k = 0; k < got; ++k)
      if (dst[k] != src[at + k]) return false;
  }
  return true;
}

}  // namespace

int main() {
  const std::uint8_t specials[] = {0x22, 0x5c, 0x00, 0x09, 0x1f};
  const std::uint8_t plains[] = {'a', 0x20, 0x7f, 0x80, 0xff, 0x21, 0x5b, 0x5d};
  long checks = 0, failures = 0;
  for (std::size_t n = 0; n <= 80; ++n) {
    // The buffer ends exactly at n so that a read past the end trips ASan.
    for (std::uint8_t fill : plains) {
      std::vector<std::uint8_t> clean(n, fill);
      std::size_t got = glimor::simd::skip_safe_prefix(clean.data(), n);
      unsigned bits;
      ++checks;
      if (glimor::simd::find_special(clean.data(), n, &bits) != n || (bits != 0) != (n > 0 && fill >= 0x80)) {
        ++failures;
        std::printf("find_special clean n=%zu fill=%02x\n", n, fill);
      }
      if (got != reference(clean.data(), n)) {
        ++failures;
        std::printf("clean n=%zu fill=%02x: got %zu\n", n, fill, got);
      }
      ++checks;
      if (!step_checks(clean, n)) {
        ++failures;
        std::printf("copy_until_special clean n=%zu fill=%02x\n", n, fill);
      }
      // Varied plain bytes, so that a piece copied to the wrong place shows.
      for (std::size_t k = 0; k < n; ++k)
        clean[k] = static_cast<std::uint8_t>(fill >= 0x80 ? 0x80 + k % 0x80 : 'A' + k % 26);
      ++checks;
      if (!copy_checks(clean, true)) {
        ++failures;
        std::printf("copy_if_plain clean n=%zu fill=%02x\n", n, fill);
      }
    }
    for (std::size_t pos = 0; pos < n; ++pos) {
      for (std::uint8_t s : specials) {
        std::vector<std::uint8_t> buf(n, 'x');
        buf[pos] = s;
        if (pos + 3 < n) buf[pos + 3] = 0x22;  // a second special later must not matter
        ++checks;
        if (!copy_checks(buf, false)) {
          ++failures;
          std::printf("copy_if_plain n=%zu pos=%zu byte=%02x\n", n, pos, s);
        }
        std::size_t got = glimor::simd::skip_safe_prefix(buf.data(), n);
        std::size_t want = reference(buf.data(), n);
        ++checks;
        if (got != want) {
          ++failures;
          std::printf("n=%zu pos=%zu byte=%02x: got %zu want %zu\n", n, pos, s, got, want);
        }
        // The exact scan stops on the first special byte itself.
        {
          unsigned bits;
          std::size_t first = 0;
          while (first < n && !special(buf[first])) ++first;
          std::size_t exact = glimor::simd::find_special(buf.data(), n, &bits);
          ++checks;
          if (exact != first || bits != 0) {
            ++failures;
            std::printf("find_special n=%zu pos=%zu byte=%02x: got %zu want %zu\n", n, pos, s, exact, first);
          }
          for (std::size_t high = 0; high < n; high += 5) {
            if (special(buf[high])) continue;
            std::vector<std::uint8_t> copy = buf;
            copy[high] = 0xe2;
            exact = glimor::simd::find_special(copy.data(), n, &bits);
            ++checks;
            if (exact != first || (bits != 0) != (high < first)) {
              ++failures;
              std::printf("find_special high n=%zu pos=%zu high=%zu\n", n, pos, high);
            }
            ++checks;
            if (!step_checks(copy, first)) {
              ++failures;
              std::printf("copy_until_special n=%zu pos=%zu high=%zu\n", n, pos, high);
            }
          }
        }
      }
    }
  }
  // Worked examples: 8 letters + quote; 11 letters + quote; 5 + quote + 2; 13 and 16 letters.
  struct Case {
    const char* text;
    std::size_t want;
  } cases[] = {{"aaaaaaaa\"", 8},     {"aaaaaaaaaaa\"", 8},     {"aaaaa\"aa", 4}, {"aa\"aaaaa", 0},
               {"aaaaaaaaaaaaa", 12}, {"aaaaaaaaaaaaaaaa", 16}, {"", 0},          {"a\"", 0}};
  for (const Case& c : cases) {
    std::size_t n = 0;
    while (c.text[n]) ++n;
    std::size_t got = glimor::simd::skip_safe_prefix(reinterpret_cast<const std::uint8_t*>(c.text), n);
    ++checks;
    if (got != c.want) {
      ++failures;
      std::printf("\"%s\": got %zu want %zu\n", c.text, got, c.want);
    }
  }
  std::printf("special-byte scans: %ld checks, %ld failures\n", checks, failures);
  return failures != 0;
}
