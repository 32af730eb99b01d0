// Checks the float text writer and the integer digit writer against the C
// library: every float text must read back to the same double, carry the
// fewest digits that do so (the nearest such decimal, even on a tie) and be
// laid out as the serializer promises.
//
//   test_format_double [--seed N] [--scale X]   run the checks (X multiplies the random counts)
//   test_format_double --stdin                  read hex bit patterns, one per line, print their texts
#include "number/digits.h"
#include "number/float_text.h"
#include "number/shortest.h"
#include "simd/digit_lanes.h"

#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using glimor::number::format_double;
using glimor::number::max_float_text;
using glimor::number::write_u64_digits;

namespace {

int failures = 0;

void fail(const char* what, std::uint64_t bits, const char* got, const char* want) {
  if (++failures <= 20) {
    std::fprintf(stderr, "FAIL %s: bits %016" PRIx64 " got \"%s\" want \"%s\"\n", what, bits, got, want);
  }
}

std::uint64_t bits_of(double d) { return std::bit_cast<std::uint64_t>(d); }

// ---- the reference: decimals with P significant digits, via the C library ----

struct Dec {
  std::uint64_t digits;  // P digits, first nonzero
  int exp;               // value = digits * 10^exp
  int p;
};

std::uint64_t pow10u(int n) {
  std::uint64_t r = 1;
  while (n-- > 0) r *= 10;
  return r;
}

// The P-digit decimal nearest to |d| (glibc rounds exactly, ties to even).
Dec nearest(double d, int p) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*e", p - 1, std::fabs(d));
  Dec r{0, 0, p};
  const char* c = buf;
  for (; *c != 'e'; ++c) {
    if (*c != '.') r.digits = r.digits * 10 + static_cast<std::uint64_t>(*c - '0');
  }
  r.exp = std::atoi(c + 1) - (p - 1);
  return r;
}

Dec next_up(Dec x) {
  if (++x.digits == pow10u(x.p)) {
    x.digits = pow10u(x.p - 1);
    ++x.exp;
  }
  return x;
}

Dec next_down(Dec x) {
  if (x.digits-- == pow10u(x.p - 1)) {
    x.digits = pow10u(x.p) - 1;
    --x.exp;
  }
  return x;
}

double read_back(Dec x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%" PRIu64 "e%d", x.digits, x.exp);
  return std::strtod(buf, nullptr);
}

// The P-digit decimal that reads back to |d| and is nearest to it, if any.
// When the nearest P-digit decimal falls outside the rounding interval, only
// its neighbour across d can lie inside (the interval is convex and holds d).
bool best_of_length(double d, int p, Dec* out) {
  const double a = std::fabs(d);
  const Dec n = nearest(a, p);
  const double back = read_back(n);
  if (back == a) {
    *out = n;
    return true;
  }
  const Dec other = back < a ? next_up(n) : next_down(n);
  if (read_back(other) == a) {
    *out = other;
    return true;
  }
  return false;
}

// The layout rules, written the plain way from a digit string and the
// exponent of its first digit.
void reference_text(char* out, bool negative, const char* digits, int e) {
  const int n = static_cast<int>(std::strlen(digits));
  char* o = out;
  if (negative) *o++ = '-';
  if (e < -5 || e > 15) {
    *o++ = digits[0];
    if (n > 1) {
      *o++ = '.';
      for (int i = 1; i < n; ++i) *o++ = digits[i];
    }
    std::sprintf(o, "e%c%d", e < 0 ? '-' : '+', std::abs(e));
    return;
  }
  if (n - 1 <= e) {
    for (int i = 0; i < n; ++i) *o++ = digits[i];
    for (int i = 0; i < e + 1 - n; ++i) *o++ = '0';
    std::strcpy(o, ".0");
  } else if (e < 0) {
    *o++ = '0';
    *o++ = '.';
    for (int i = 0; i < -e - 1; ++i) *o++ = '0';
    std::strcpy(o, digits);
  } else {
    for (int i = 0; i <= e; ++i) *o++ = digits[i];
    *o++ = '.';
    std::strcpy(o, digits + e + 1);
  }
}

// Significant digits (trailing zeros dropped) and the exponent of the first.
void split_decimal(Dec x, char* digits, int* e) {
  std::snprintf(digits, 24, "%" PRIu64, x.digits);
  const int len = static_cast<int>(std::strlen(digits));
  *e = x.exp + len - 1;
  int n = len;
  while (n > 1 && digits[n - 1] == '0') --n;
  digits[n] = '\0';
}

std::uint64_t checked = 0;

void check_double(double d) {
  ++checked;
  const std::uint64_t bits = bits_of(d);
  // Bytes past the promised room must stay untouched.
  char got[max_float_text + 8];
  std::memset(got, 0x7f, sizeof got);
  const std::size_t len = format_double(got, d);
  for (std::size_t i = max_float_text; i < sizeof got; ++i) {
    if (got[i] != 0x7f || len > max_float_text) {
      fail("writes past its room", bits, "", "");
      return;
    }
  }
  got[len] = '\0';

  char* end = nullptr;
  const double back = std::strtod(got, &end);
  if (*end != '\0' || bits_of(back) != bits) {
    fail("round trip", bits, got, "(reads back to the same double)");
    return;
  }
  if (d == 0) {
    if (std::strcmp(got, std::signbit(d) ? "-0.0" : "0.0") != 0) fail("zero", bits, got, "0.0");
    return;
  }

  // Our significant digit count n: the text holds exactly n digits after
  // leading zeros, not counting padding zeros of an integral value, which the
  // reference reproduces anyway. Find it from the text, then prove that n
  // digits are the minimum and that ours are the best n digits.
  int n = 0;
  {
    char digits[32];
    int nd = 0;
    for (const char* c = got; *c && *c != 'e'; ++c) {
      if (*c >= '0' && *c <= '9' && (nd > 0 || *c != '0')) digits[nd++] = *c;
    }
    while (nd > 1 && digits[nd - 1] == '0') --nd;
    n = nd;
  }
  if (n < 1 || n > 17) {
    fail("digit count", bits, got, "1..17 digits");
    return;
  }
  Dec shorter;
  if (n > 1 && best_of_length(d, n - 1, &shorter)) {
    char digits[24];
    int e;
    split_decimal(shorter, digits, &e);
    char want[64];
    reference_text(want, std::signbit(d), digits, e);
    fail("not shortest", bits, got, want);
    return;
  }
  Dec best;
  if (!best_of_length(d, n, &best)) {
    fail("reference", bits, got, "(no decimal of that length reads back)");
    return;
  }
  char digits[24];
  int e;
  split_decimal(best, digits, &e);
  char want[64];
  reference_text(want, std::signbit(d), digits, e);
  if (std::strcmp(got, want) != 0) fail("digits or layout", bits, got, want);
}

// ---- the fixed table ----

struct Row {
  double value;
  const char* text;
};

void check_table() {
  const Row rows[] = {
      {1.0, "1.0"},
      {-1.0, "-1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {0.5, "0.5"},
      {123.456, "123.456"},
      {0x1.3333333333334p-2, "0.30000000000000004"},  // 0.1 + 0.2, written out: x87 keeps the sum wider
      {100.0, "100.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {123456789012345680.0, "1.2345678901234568e+17"},
      {static_cast<double>((std::uint64_t{1} << 53) + 1), "9007199254740992.0"},
      {1e-5, "0.00001"},
      {1.2345e-5, "0.000012345"},
      {0.000123, "0.000123"},
      {1e-6, "1e-6"},
      {1e-7, "1e-7"},
      {-2.5e-10, "-2.5e-10"},
      {5e-324, "5e-324"},
      {-5e-324, "-5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {1e22, "1e+22"},
      {1e100, "1e+100"},
      {9223372036854775808.0, "9.223372036854776e+18"},
      // Each layout branch at its edges.
      {1234567890123456.7, "1234567890123456.8"},
      {9999999999999998.0, "9999999999999998.0"},
      {0.000012345678901234567, "0.000012345678901234568"},
      {-0.000012345678901234567, "-0.000012345678901234568"},
      {1.2345678901234567e-100, "1.2345678901234567e-100"},
      {-1.2345678901234567e-100, "-1.2345678901234567e-100"},
      {1.5, "1.5"},
      {12345678.9, "12345678.9"},
      {1.25e-6, "1.25e-6"},
      {1e-99, "1e-99"},
      {2.5e+99, "2.5e+99"},
  };
  for (const Row& row : rows) {
    char got[max_float_text + 1];
    const std::size_t len = format_double(got, row.value);
    got[len] = '\0';
    if (std::strcmp(got, row.text) != 0) fail("table", bits_of(row.value), got, row.text);
    check_double(row.value);
  }
}

// ---- random doubles ----

struct SplitMix {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
};

void check_random(SplitMix& rng, double scale) {
  // Any bit pattern: every exponent equally likely.
  for (std::uint64_t i = 0; i < 1500000 * scale; ++i) {
    const std::uint64_t bits = rng.next();
    if (((bits >> 52) & 0x7ff) == 0x7ff) continue;
    check_double(std::bit_cast<double>(bits));
  }
  // Subnormals, including the shortest and the widest ones.
  for (std::uint64_t i = 0; i < 300000 * scale; ++i) {
    const std::uint64_t f = rng.next() >> (12 + rng.next() % 52);
    check_double(std::bit_cast<double>((rng.next() & (std::uint64_t{1} << 63)) | f));
  }
  for (std::uint64_t f = 1; f < 2000; ++f) check_double(std::bit_cast<double>(f));
  // Every power of two, its neighbours, and the boundary between subnormals
  // and normals.
  for (std::uint64_t eb = 0; eb < 0x7ff; ++eb) {
    const double p = std::bit_cast<double>(eb << 52);
    check_double(p);
    check_double(-p);
    check_double(std::nextafter(p, 0.0));
    check_double(std::nextafter(p, INFINITY));
  }
  // Integers around 2^53, where doubles stop holding every integer, and
  // integers of every size up to 2^64.
  for (std::int64_t i = -100000; i <= 100000; ++i) {
    check_double(static_cast<double>((std::int64_t{1} << 53) + i));
  }
  for (std::uint64_t i = 0; i < 200000 * scale; ++i) {
    check_double(static_cast<double>(rng.next() >> (rng.next() % 64)));
  }
  // Short decimals, the common content of JSON and the values whose shortest
  // form sits closest to the bounds of the rounding interval.
  for (std::uint64_t i = 0; i < 800000 * scale; ++i) {
    const int digits = 1 + static_cast<int>(rng.next() % 17);
    const std::uint64_t s = rng.next() % pow10u(digits);
    const int e = static_cast<int>(rng.next() % 660) - 340;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%" PRIu64 "e%d", s, e);
    const double d = std::strtod(buf, nullptr);
    if (std::isfinite(d)) check_double(d);
  }
  // Powers of ten and their neighbours.
  for (int e = -325; e <= 308; ++e) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "1e%d", e);
    const double d = std::strtod(buf, nullptr);
    check_double(d);
    check_double(std::nextafter(d, 0.0));
    check_double(std::nextafter(d, INFINITY));
  }
}

// The fast path must agree with the full method wherever it answers.
void check_fast_against_exact(SplitMix& rng, double scale) {
  using namespace glimor::number;
  for (std::uint64_t i = 0; i < 10000000 * scale; ++i) {
    const std::uint64_t bits = rng.next() & ~(std::uint64_t{1} << 63);
    const auto eb = static_cast<std::int32_t>(bits >> 52);
    const std::uint64_t f = bits & ((std::uint64_t{1} << 52) - 1);
    if (eb == 0 || eb == 0x7ff || f == 0) continue;
    const std::int32_t e2 = eb - 1075;
    const std::int32_t k = detail::floor_log10_pow2(e2);
    const Decimal fast = shortest_digits(std::bit_cast<double>(bits));
    const Decimal exact =
        detail::exact_digits(f | (std::uint64_t{1} << 52), k, e2 + 1 + detail::floor_log2_pow10(-k), 2);
    if (fast.significand != exact.significand || fast.exponent != exact.exponent) {
      char got[48], want[48];
      std::snprintf(got, sizeof got, "%" PRIu64 "e%d", fast.significand, fast.exponent);
      std::snprintf(want, sizeof want, "%" PRIu64 "e%d", exact.significand, exact.exponent);
      fail("fast path", bits, got, want);
    }
  }
}

// ---- integer digits ----

void check_u64(std::uint64_t v) {
  char got[24];
  char want[24];
  const std::size_t len = write_u64_digits(got, v);
  got[len < 21 ? len : 20] = '\0';
  std::snprintf(want, sizeof want, "%" PRIu64, v);
  if (len != std::strlen(want) || std::strcmp(got, want) != 0) fail("u64 digits", v, got, want);
}

void check_integers(SplitMix& rng) {
  check_u64(0);
  check_u64(UINT64_MAX);
  check_u64(UINT64_MAX - 1);
  check_u64(INT64_MAX);
  check_u64(std::uint64_t{1} << 63);
  for (int p = 1; p <= 19; ++p) {
    const std::uint64_t t = pow10u(p);
    check_u64(t - 1);
    check_u64(t);
    check_u64(t + 1);
  }
  for (int i = 0; i < 1000000; ++i) check_u64(rng.next() >> (rng.next() % 64));
  // Every value of both four-digit lanes of the eight-digit conversion.
  for (std::uint32_t y = 0; y < 10000; ++y) {
    const std::uint32_t v = y * 10000 + (9999 - y);
    char got[9];
    char want[16];
    glimor::simd::write_eight_digits(got, v);
    got[8] = '\0';
    std::snprintf(want, sizeof want, "%08u", v);
    if (std::strcmp(got, want) != 0) fail("eight digits", v, got, want);
  }
}

int run_stdin() {
  char line[128];
  char text[max_float_text + 1];
  while (std::fgets(line, sizeof line, stdin)) {
    const std::uint64_t bits = std::strtoull(line, nullptr, 16);
    const double d = std::bit_cast<double>(bits);
    if (!std::isfinite(d)) {
      std::puts("non-finite");
      continue;
    }
    const std::size_t len = format_double(text, d);
    text[len] = '\0';
    std::puts(text);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t seed = 20240611;
  // The quick test setup (meson test --setup quick) sets a fraction of the
  // random cases through the environment; --scale overrides it, and the
  // fixed cases always run.
  const char* scale_text = std::getenv("GLIMOR_RANDOM_SCALE");
  double scale = scale_text ? std::strtod(scale_text, nullptr) : 1;  // multiplies the random counts
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--stdin") == 0) return run_stdin();
    if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 0);
    } else if (std::strcmp(argv[i], "--scale") == 0 && i + 1 < argc) {
      scale = std::strtod(argv[++i], nullptr);
    } else {
      std::fprintf(stderr, "usage: %s [--seed N] [--scale X] | --stdin\n", argv[0]);
      return 2;
    }
  }
  SplitMix rng{seed};
  check_table();
  check_integers(rng);
  check_random(rng, scale);
  check_fast_against_exact(rng, scale);
  std::printf("format_double: %" PRIu64 " doubles checked against the C library, %d failures (seed %" PRIu64 ")\n",
              checked, failures, seed);
  return failures == 0 ? 0 : 1;
}
