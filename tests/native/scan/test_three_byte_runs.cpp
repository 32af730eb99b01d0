// decode_three_byte_run against a sequence-by-sequence definition: runs of
// every length across the four-at-a-time and word steps, of characters at
// the edges of the three-byte range and at random, broken at every position
// by each kind of sequence the run must leave to its caller (ASCII, two and
// four bytes, overlong forms, surrogates, broken continuation bytes, a
// sequence cut by the end) or ended by the end of the text. Input and output
// buffers are sized exactly, so that ASan catches a read or write past them.
#include "simd/three_byte_runs.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes encode3(std::uint32_t cp) {
  return {static_cast<std::uint8_t>(0xe0 | (cp >> 12)), static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3f)),
          static_cast<std::uint8_t>(0x80 | (cp & 0x3f))};
}

// How many characters a run from s holds, by the definition: three bytes
// each, lead 0xe0..0xef then two continuation bytes, U+0800..U+FFFF outside
// the surrogates.
std::size_t reference_run(const std::uint8_t* s, const std::uint8_t* end, std::vector<std::uint32_t>* units) {
  std::size_t n = 0;
  for (; end - s >= 3; s += 3, ++n) {
    if ((s[0] & 0xf0) != 0xe0 || (s[1] & 0xc0) != 0x80 || (s[2] & 0xc0) != 0x80) break;
    const std::uint32_t cp = ((s[0] & 0x0fu) << 12) | ((s[1] & 0x3fu) << 6) | (s[2] & 0x3fu);
    if (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff)) break;
    units->push_back(cp);
  }
  return n;
}

long checks = 0, failures = 0;

template <class T>
void check(const Bytes& text, const char* what, std::size_t length, std::size_t at) {
  const std::uint8_t* begin = text.data();
  const std::uint8_t* end = begin + text.size();
  std::vector<std::uint32_t> expected;
  const std::size_t n = reference_run(begin, end, &expected);
  // One more unit of room than needed would hide a stray store from ASan.
  std::vector<T> out(n);
  ++checks;
  const std::uint8_t* stop = glimor::simd::decode_three_byte_run<T, true>(begin, end, out.data());
  bool ok = stop == begin + 3 * n;
  for (std::size_t k = 0; ok && k < n; ++k) ok = out[k] == expected[k];
  // The check alone, with nothing stored.
  ok = ok && glimor::simd::decode_three_byte_run<char32_t, false>(begin, end, nullptr) == stop;
  if (!ok) {
    ++failures;
    std::printf("unit=%zu break=%s length=%zu at=%zu: took %td bytes, expected %zu\n", sizeof(T), what, length, at,
                stop - begin, 3 * n);
  }
}

}  // namespace

int main() {
  // What can follow or break a run; an empty entry ends the text there.
  const struct {
    const char* name;
    Bytes bytes;
  } breaks[] = {
      {"end", {}},
      {"ascii", {'a', 'b'}},
      {"quote", {'"'}},
      {"two-byte", {0xc3, 0xa9}},
      {"four-byte", {0xf0, 0x9f, 0x98, 0x80}},
      {"overlong U+07FF", {0xe0, 0x9f, 0xbf}},
      {"overlong U+0000", {0xe0, 0x80, 0x80}},
      {"surrogate U+D800", {0xed, 0xa0, 0x80}},
      {"surrogate U+DFFF", {0xed, 0xbf, 0xbf}},
      {"second byte not continuation", {0xe4, 0x41, 0x80}},
      {"third byte not continuation", {0xe4, 0xb8, 0xc0}},
      {"third byte ascii", {0xe4, 0xb8, 0x20}},
      {"stray continuation", {0x80, 0x80, 0x80}},
      {"cut by the end", {0xe4, 0xb8}},
      {"lead alone at the end", {0xe4}},
  };
  // The edges of the range, then characters at random.
  const std::uint32_t edges[] = {0x800, 0xd7ff, 0xe000, 0xffff, 0xfeff, 0x3042};
  std::uint32_t seed = 2463534242u;
  auto next_char = [&](std::size_t k) -> std::uint32_t {
    if (k % 5 == 0) return edges[(k / 5) % 6];
    for (;;) {
      seed ^= seed << 13;
      seed ^= seed >> 17;
      seed ^= seed << 5;
      const std::uint32_t cp = 0x800 + seed % (0x10000 - 0x800);
      if (cp < 0xd800 || cp > 0xdfff) return cp;
    }
  };
  for (std::size_t length = 0; length <= 24; ++length) {
    Bytes run;
    for (std::size_t k = 0; k < length; ++k) {
      const Bytes c = encode3(next_char(k + length));
      run.insert(run.end(), c.begin(), c.end());
    }
    for (const auto& b : breaks) {
      // The break at every character of the run, then a run of characters
      // again after it, which must not be taken.
      for (std::size_t at = 0; at <= length; ++at) {
        Bytes text(run.begin(), run.begin() + 3 * at);
        text.insert(text.end(), b.bytes.begin(), b.bytes.end());
        if (!b.bytes.empty() && b.bytes != Bytes{0xe4, 0xb8} && b.bytes != Bytes{0xe4}) {
          text.insert(text.end(), run.begin() + 3 * at, run.end());
        }
        check<std::uint16_t>(text, b.name, length, at);
        check<std::uint32_t>(text, b.name, length, at);
      }
    }
  }
  std::printf("%ld checks, %ld failures\n", checks, failures);
  return failures ? 1 : 0;
}
