// Words128, the two-word stand-in for a 128-bit integer on targets without
// one. Everywhere: its full product against one built by shifts and sums,
// and against a table of products worked out by hand. Where the compiler
// has unsigned __int128: every operator on pairs of edge values (the word
// and half-word boundaries, where carries and borrows cross) and random
// ones, every shift count, against the built-in type.
#include "simd/uint128.h"

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using glimor::simd::Words128;

long g_checks = 0, g_failures = 0;

void expect(bool ok, const char* what, Words128 a, Words128 b) {
  ++g_checks;
  if (ok) return;
  if (++g_failures <= 20)
    std::printf("%s: a = %016llx:%016llx, b = %016llx:%016llx\n", what, static_cast<unsigned long long>(a.high()),
                static_cast<unsigned long long>(a.low()), static_cast<unsigned long long>(b.high()),
                static_cast<unsigned long long>(b.low()));
}

// a * b as the sum of a shifted by each set bit of b.
Words128 shift_and_add_product(std::uint64_t a, std::uint64_t b) {
  Words128 sum;
  for (int i = 0; i < 64; ++i)
    if ((b >> i) & 1) sum = sum + (Words128(a) << i);
  return sum;
}

std::vector<std::uint64_t> edge_words() {
  std::vector<std::uint64_t> words = {0, 1, 2, 3, 5, 10};
  for (int bit : {31, 32, 33, 52, 53, 63}) {
    const std::uint64_t power = std::uint64_t{1} << bit;
    words.insert(words.end(), {power - 1, power, power + 1});
  }
  words.insert(words.end(), {~std::uint64_t{0}, ~std::uint64_t{0} - 1, 0xffffffff00000000u, 0x00000000ffffffffu,
                             0x8000000080000000u, 0x7fffffff7fffffffu, 0xaaaaaaaaaaaaaaaau, 0x5555555555555555u,
                             7450580596923828125u /* 5^27 */, 10000000000000000000u});
  return words;
}

struct KnownProduct {
  std::uint64_t a, b, high, low;
};

void check_products(const std::vector<std::uint64_t>& words) {
  const KnownProduct known[] = {
      {0, ~std::uint64_t{0}, 0, 0},
      {~std::uint64_t{0}, ~std::uint64_t{0}, 0xfffffffffffffffeu, 1},
      {0xffffffffu, 0xffffffffu, 0, 0xfffffffe00000001u},
      {std::uint64_t{1} << 32, std::uint64_t{1} << 32, 1, 0},
      {std::uint64_t{1} << 63, 2, 1, 0},
      {10000000000000000000u, 10000000000000000000u, 0x4b3b4ca85a86c47au, 0x098a224000000000u},  // 10^38
      {0x123456789abcdef0u, 0x0fedcba987654321u, 0x0121fa00ad77d742u, 0x2236d88fe5618cf0u},
  };
  for (const KnownProduct& k : known) {
    const Words128 p = Words128::product(k.a, k.b);
    expect(p.high() == k.high && p.low() == k.low, "product against the table", k.a, k.b);
  }
  std::mt19937_64 rng(2026);
  std::vector<std::uint64_t> sample = words;
  for (int i = 0; i < 200; ++i) sample.push_back(rng() >> (rng() % 64));
  for (std::uint64_t a : sample)
    for (std::uint64_t b : sample) {
      expect(Words128::product(a, b) == shift_and_add_product(a, b), "product against shifts and sums", a, b);
    }
}

#if defined(__SIZEOF_INT128__)
__extension__ typedef unsigned __int128 Builtin;

bool same(Words128 w, Builtin v) {
  return w.high() == static_cast<std::uint64_t>(v >> 64) && w.low() == static_cast<std::uint64_t>(v);
}

void check_against_builtin(const std::vector<std::uint64_t>& words) {
  std::mt19937_64 rng(128);
  std::vector<Words128> values;
  for (std::uint64_t high : words)
    for (std::uint64_t low : {std::uint64_t{0}, std::uint64_t{1}, ~std::uint64_t{0}, std::uint64_t{1} << 63})
      values.emplace_back(high, low);
  for (std::uint64_t low : words) values.emplace_back(low);
  for (int i = 0; i < 100; ++i) values.emplace_back(rng(), rng());
  const auto builtin = [](Words128 w) { return (static_cast<Builtin>(w.high()) << 64) | w.low(); };
  for (Words128 a : values) {
    const Builtin x = builtin(a);
    expect(same(Words128::product(a.low(), a.high()), static_cast<Builtin>(a.low()) * a.high()), "product", a, 0);
    for (int n = 0; n < 128; ++n) {
      expect(same(a << n, x << n), "<<", a, static_cast<std::uint64_t>(n));
      expect(same(a >> n, x >> n), ">>", a, static_cast<std::uint64_t>(n));
    }
    for (Words128 b : values) {
      const Builtin y = builtin(b);
      expect(same(a + b, x + y), "+", a, b);
      expect(same(a - b, x - y), "-", a, b);
      expect(same(a & b, x & y), "&", a, b);
      expect(same(a | b, x | y), "|", a, b);
      expect(same(a ^ b, x ^ y), "^", a, b);
      expect((a == b) == (x == y) && (a < b) == (x < y) && (a > b) == (x > y) && (a >= b) == (x >= y), "comparison", a,
             b);
    }
  }
}
#endif

}  // namespace

int main() {
  const std::vector<std::uint64_t> words = edge_words();
  check_products(words);
#if defined(__SIZEOF_INT128__)
  check_against_builtin(words);
#else
  std::printf("no unsigned __int128 here: Words128 checked against itself and the table only\n");
#endif
  std::printf("%ld checks, %ld failures\n", g_checks, g_failures);
  return g_failures == 0 ? 0 : 1;
}
