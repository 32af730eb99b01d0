// Differential test of parse_double against glibc's strtod, which rounds
// correctly for any number of digits.  Usage: test_parse_double [seed] [--scale X]
// (X multiplies the random counts).
#include "number/parse_double.h"

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

long long g_cases = 0;
long long g_failures = 0;

std::uint64_t bits_of(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

double double_of(std::uint64_t b) {
  double d;
  std::memcpy(&d, &b, sizeof d);
  return d;
}

void report(const std::string& text, const char* what) {
  if (++g_failures <= 20) {
    std::printf("MISMATCH (%s): %.200s%s\n", what, text.c_str(), text.size() > 200 ? "..." : "");
  }
}

// Converts with both and compares the bits; strtod's infinity is the
// overflow that parse_double reports as false.  The text is converted twice:
// followed by more digits, so that looking past `last` would change the
// result, and alone in an allocation of its exact size, so that a memory
// checker sees any read beyond it.
bool check(const std::string& text) {
  ++g_cases;
  const std::string padded = text + "12345";
  double got = 0;
  const bool ok = glimor::number::parse_double(padded.data(), padded.data() + text.size(), &got);
  {
    const std::unique_ptr<char[]> exact(new char[text.size()]);
    std::memcpy(exact.get(), text.data(), text.size());
    double alone = 0;
    const bool alone_ok = glimor::number::parse_double(exact.get(), exact.get() + text.size(), &alone);
    if (alone_ok != ok || bits_of(alone) != bits_of(got)) {
      report(text, "depends on the bytes after the text");
      return false;
    }
  }
  const double want = std::strtod(text.c_str(), nullptr);
  if (std::isinf(want)) {
    if (ok) {
      report(text, "expected overflow");
      return false;
    }
    return true;
  }
  if (!ok) {
    report(text, "unexpected overflow");
    return false;
  }
  if (bits_of(got) != bits_of(want)) {
    char line[128];
    std::snprintf(line, sizeof line, "got %a, want %a", got, want);
    report(text, line);
    return false;
  }
  return true;
}

// Cases whose answer is checked against a fixed value as well as strtod.
void check_expected(const std::string& text, std::uint64_t want_bits) {
  if (!check(text)) return;
  double got = 0;
  glimor::number::parse_double(text.data(), text.data() + text.size(), &got);
  if (bits_of(got) != want_bits) report(text, "differs from the expected bits");
}

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

void hard_cases() {
  // Fixed answers.
  check_expected("1e-400", 0);
  check_expected("-1e-400", std::uint64_t{1} << 63);
  check_expected("-0.0", std::uint64_t{1} << 63);
  check_expected("0e999999999", 0);
  check_expected("0.000e-99999999999999999999999", 0);
  check_expected("1.7976931348623157e308", 0x7FEFFFFFFFFFFFFF);
  check_expected("1.7976931348623158e308", 0x7FEFFFFFFFFFFFFF);
  check_expected("4.9406564584124654e-324", 1);
  check_expected("2.4703282292062328e-324", 1);  // just above half of 2^-1074
  check_expected("2.4703282292062327e-324", 0);  // just below
  check_expected("2.2250738585072011e-308", 0x000FFFFFFFFFFFFF);
  check_expected("2.2250738585072014e-308", 0x0010000000000000);
  check_expected("0.1", bits_of(0.1));
  check_expected("1E2", bits_of(100.0));
  check_expected("1e+2", bits_of(100.0));
  check_expected("9007199254740993", 0x4340000000000000);  // 2^53 + 1 ties down to 2^53
  check_expected("9007199254740995", 0x4340000000000002);  // 2^53 + 3 ties up

  const char* table[] = {
      // Overflow and its edge: 2^1024 - 2^970 is the midpoint above the
      // largest double and rounds to even, i.e. overflows.
      "1.7976931348623159e308",
      "1e400",
      "-1e400",
      "1.8e308",
      "-1.8e308",
      "1797693134862315807937289714053034150799341327100378269361737789804449682927647509466490179775872070963302864166"
      "9288791094655554785194040263065748867150582068190890200070838367627385484581771153176447573027006985557136695962"
      "2842914819860834936475292719074168444365510704342711559699508093042880177904174497791.9999999999999999",
      "1797693134862315807937289714053034150799341327100378269361737789804449682927647509466490179775872070963302864166"
      "9288791094655554785194040263065748867150582068190890200070838367627385484581771153176447573027006985557136695962"
      "2842914819860834936475292719074168444365510704342711559699508093042880177904174497792",
      "1797693134862315807937289714053034150799341327100378269361737789804449682927647509466490179775872070963302864166"
      "9288791094655554785194040263065748867150582068190890200070838367627385484581771153176447573027006985557136695962"
      "2842914819860834936475292719074168444365510704342711559699508093042880177904174497791",
      // 2^-1074, its neighbours and the midpoints around it.
      "4.9406564584124654417656879286822137236505980e-324",
      "9.8813129168249308835313758573644274473011960e-324",
      "2."
      "4703282292062327208828439643411068618252990130716238221279284125033775363510437593264991818081799618989828234772"
      "2858865463328355177969898199387398005390939063150356595155702263922908583924491051844359318028499365361525003193"
      "7045767824921936562366986365848075700158576926990370631192827955855133292783433840935197801553124659726357957462"
      "2766465272827220056374006485499977096599470454020828166226237857393450736339007967761930577506740176324673600968"
      "9513405355374585166611342237666786041621596804619144672918403005300575308490487653917113865916462395249126236538"
      "8187963623937328042389101867234849766823508986338858792562830275599565752445550725518931369083625477918694866799"
      "4968324049705821028513185451396213837722826145437693412532098591327667236328125e-324",
      "2."
      "4703282292062327208828439643411068618252990130716238221279284125033775363510437593264991818081799618989828234772"
      "2858865463328355177969898199387398005390939063150356595155702263922908583924491051844359318028499365361525003193"
      "7045767824921936562366986365848075700158576926990370631192827955855133292783433840935197801553124659726357957462"
      "2766465272827220056374006485499977096599470454020828166226237857393450736339007967761930577506740176324673600968"
      "9513405355374585166611342237666786041621596804619144672918403005300575308490487653917113865916462395249126236538"
      "8187963623937328042389101867234849766823508986338858792562830275599565752445550725518931369083625477918694866799"
      "4968324049705821028513185451396213837722826145437693412532098591327667236328125001e-324",
      "2."
      "4703282292062327208828439643411068618252990130716238221279284125033775363510437593264991818081799618989828234772"
      "2858865463328355177969898199387398005390939063150356595155702263922908583924491051844359318028499365361525003193"
      "7045767824921936562366986365848075700158576926990370631192827955855133292783433840935197801553124659726357957462"
      "2766465272827220056374006485499977096599470454020828166226237857393450736339007967761930577506740176324673600968"
      "9513405355374585166611342237666786041621596804619144672918403005300575308490487653917113865916462395249126236538"
      "8187963623937328042389101867234849766823508986338858792562830275599565752445550725518931369083625477918694866799"
      "4968324049705821028513185451396213837722826145437693412532098591327667236328124999e-324",
      "7."
      "4109846876186981626485318930233205854758970392148714663837852375101326090531312779794975454245398856969484704316"
      "8576596389985065533909694598162194016172817189451069785467106791768725751773473155533077954085498096084575009581"
      "1137303474765809687100959097544227100475730780971111893578483867565399878350301522805593404659373979179073872386"
      "8299395818481660169122019456499931289798411362062484498678713572180352209017023903285791732520220528974020802906"
      "8540216066123755499834026713000358124864790413857434018755209015901725925471462961751341597749387185747378709616"
      "4563890871811984127167305601704549300470526959016576377688490826798697257336652176556794107250876433756084600398"
      "4904972149117463085539556354188641513168478436313080237596295773983001708984374999e-324",
      "7."
      "4109846876186981626485318930233205854758970392148714663837852375101326090531312779794975454245398856969484704316"
      "8576596389985065533909694598162194016172817189451069785467106791768725751773473155533077954085498096084575009581"
      "1137303474765809687100959097544227100475730780971111893578483867565399878350301522805593404659373979179073872386"
      "8299395818481660169122019456499931289798411362062484498678713572180352209017023903285791732520220528974020802906"
      "8540216066123755499834026713000358124864790413857434018755209015901725925471462961751341597749387185747378709616"
      "4563890871811984127167305601704549300470526959016576377688490826798697257336652176556794107250876433756084600398"
      "4904972149117463085539556354188641513168478436313080237596295773983001708984375e-324",
      // Around the largest subnormal and the smallest normal, and just below
      // the midpoint between them.
      "2.2250738585072011e-308",
      "2.2250738585072012e-308",
      "2.2250738585072013e-308",
      "2.225073858507201136057409796709131975934819546351645648e-308",
      // Midpoints between doubles near 1 and at powers of two.
      "1.00000000000000011102230246251565404236316680908203125",
      "1.00000000000000011102230246251565404236316680908203124",
      "1.00000000000000011102230246251565404236316680908203126",
      "1.00000000000000033306690738754696212708950042724609375",
      "9007199254740993.0000000000000000000000000000000000000001",
      "9007199254740992.9999999999999999999999999999999999999999",
      "0.999999999999999944488848768742172978818416595458984375",
      "0.99999999999999994448884876874217297881841659545898437499",
      // Well-known hard inputs.
      "7.038531e-26",
      "9214843084008499",
      "30078505129381147446200",
      "1777820000000000000001",
      "0.500000000000000166533453693773481063544750213623046875",
      "3.518437208883201171875e13",
      "62.5364939768271845828",
      "8.10109172351e-10",
      "1.50000000000000011102230246251565404236316680908203125",
      "9007199254740991.4999999999999999999999999999999995",
      "2.2250738585072012e-308",
      "2.4e-324",
      "2.5e-324",
      "-2.5e-324",
      "4.35e-18",
      "1e23",
      "8.533e+68",
      "4.1006e-184",
      "9.998e+307",
      "9.9538452227e-280",
      "6.47660115e-260",
      "7.4e+47",
      "5.92e+48",
      "7.35e+66",
      "8.32116e+55",
      "1.3e-310",
      "5e-324",
      "1e-323",
      "1e-322",
      "2.5e-323",
      // Integers, exponents with many digits and zeros in odd places.
      "0",
      "-0",
      "7",
      "-7",
      "0e0",
      "0.0e-0",
      "1e0",
      "123456789012345678901234567890",
      "1e00000000000000000000000000000000000000001",
      "1e-00000000000000000000000000000000000000001",
      "1e99999999999999999999",
      "-1e99999999999999999999",
      "1e-99999999999999999999",
      "-1e-99999999999999999999",
      "1e18446744073709551617",
      "1e-18446744073709551615",
      "1e18446744073709551616",
      "1e-18446744073709551616",
      "1e9223372036854775808",
      "1e-9223372036854775809",
      "0.1e-9223372036854775808",
      "0.0000000000000000000000000000000000001e37",
      "100000000000000000000000000000000000000e-39",
      "1.000000000000000000000000000000000000001",
      "0.00000000000000000000000000000000000000000000000000000000000000000000000000000000000012345",
  };
  for (const char* t : table) check(t);

  // Digit strings longer than any exact window: the decisive digit sits
  // far out (a midpoint padded with zeros and a trailing one, or not).
  const std::string mid = "1.00000000000000011102230246251565404236316680908203125";
  check(mid + repeat('0', 5000));
  check(mid + repeat('0', 5000) + "1");
  check("1.00000000000000011102230246251565404236316680908203124" + repeat('9', 5000));
  check(repeat('9', 900) + "e-600");
  check(repeat('9', 900) + "e-1300");
  check("0." + repeat('0', 330) + repeat('7', 1000));
  check("0." + repeat('0', 1000) + "1e1000");
  check("1" + repeat('0', 400) + "e-400");
  check("1" + repeat('0', 2000) + "e-2000");
  check("4" + repeat('9', 1200) + "e-1524");  // just below 5e-324
  check(repeat('1', 3000) + "e-3300");
  check(repeat('1', 3000) + "e-2700");
  check(repeat('1', 3000) + "e-2691");
}

// The exact fallback's integers are sized so that they never fill up; should
// one still outgrow its fixed array, each operation that grows it must stop
// and say so rather than write past the array. A value that just fits is
// kept whole.
void big_unsigned_capacity() {
  using glimor::number::BigUnsigned;
  constexpr int kBits = BigUnsigned::kLimbs * 64;
  const auto expect = [](bool ok, const char* what) {
    ++g_cases;
    if (!ok && ++g_failures <= 20) std::printf("BigUnsigned: %s\n", what);
  };
  const auto power_of_two = [](int exponent) {
    BigUnsigned v(1);
    v.shift_left(exponent);
    return v;
  };
  const BigUnsigned top = power_of_two(kBits - 1);
  BigUnsigned by_limbs(std::uint64_t{1} << 63);
  by_limbs.shift_left(kBits - 64);
  expect(!top.overflowed() && !by_limbs.overflowed() && compare(top, by_limbs) == 0,
         "the largest power of two that fits, by bits and by whole limbs");
  BigUnsigned doubled = power_of_two(kBits - 2);
  doubled.multiply_add(2, 0);
  BigUnsigned carried = power_of_two(kBits - 65);
  carried.multiply_add(2, 0);
  expect(!doubled.overflowed() && compare(doubled, top) == 0 && !carried.overflowed() &&
             compare(carried, power_of_two(kBits - 64)) == 0,
         "a product that fits, in the top limb or carried into it");

  BigUnsigned spilled = top;
  spilled.shift_left(1);
  expect(spilled.overflowed(), "a shift by bits past the top limb");
  BigUnsigned past = power_of_two(kBits - 64);
  past.shift_left(64);
  expect(past.overflowed(), "a shift by a whole limb past the top one");
  expect(power_of_two(kBits).overflowed(), "a shift by the whole capacity");
  BigUnsigned product = top;
  product.multiply_add(2, 0);
  expect(product.overflowed(), "a product that carries past the top limb");
}

std::uint64_t random_finite_bits(std::mt19937_64& rng) {
  for (;;) {
    const std::uint64_t b = rng();
    if ((b & 0x7FF0000000000000u) != 0x7FF0000000000000u) return b;
  }
}

// Shortest and near-shortest forms of random doubles, and one digit off.
void random_doubles(std::mt19937_64& rng, int count) {
  char buf[64];
  for (int i = 0; i < count; ++i) {
    const double d = double_of(random_finite_bits(rng));
    for (int precision : {17, 16, 15}) {
      std::snprintf(buf, sizeof buf, "%.*g", precision, d);
      check(buf);
    }
    std::snprintf(buf, sizeof buf, "%.17e", d);
    std::string text = buf;
    // Change one mantissa digit (positions 0 and 2..18 after an optional sign).
    const std::size_t start = text[0] == '-' ? 1 : 0;
    std::size_t pos = start + rng() % 19;
    if (pos == start + 1) pos = start;
    text[pos] = static_cast<char>('0' + rng() % 10);
    if (text[start] == '0') text[start] = '1';
    check(text);
  }
}

// The decimal digits of a non-negative integer held as base-10^9 limbs,
// lowest first.
std::string decimal_text(const std::vector<std::uint32_t>& limbs) {
  std::string text = std::to_string(limbs.back());
  for (std::size_t i = limbs.size() - 1; i-- > 0;) {
    const std::string part = std::to_string(limbs[i]);
    text += repeat('0', 9 - part.size()) + part;
  }
  return text;
}

// limbs = limbs * factor, factor below 2^32.
void multiply_limbs(std::vector<std::uint32_t>& limbs, std::uint32_t factor) {
  std::uint64_t carry = 0;
  for (std::uint32_t& limb : limbs) {
    const std::uint64_t t = std::uint64_t{limb} * factor + carry;
    limb = static_cast<std::uint32_t>(t % 1000000000);
    carry = t / 1000000000;
  }
  for (; carry != 0; carry /= 1000000000) limbs.push_back(static_cast<std::uint32_t>(carry % 1000000000));
}

// The midpoint between the double of bits b (finite, positive) and the next
// one up, exactly, as digits D and an exponent X with value D * 10^X. The
// midpoint is (2m + 1) * 2^(e - 1) for the double m * 2^e: an integer when
// e >= 1, else (2m + 1) * 5^(1 - e) * 10^(e - 1). Worked out in integers,
// so that it holds on every target (a long double is no wider than a double
// on some, and could not hold it there).
std::pair<std::string, int> exact_midpoint(std::uint64_t b) {
  const int field = static_cast<int>(b >> 52);
  std::uint64_t m = b & 0x000FFFFFFFFFFFFFu;
  int e = -1074;
  if (field != 0) {
    m |= std::uint64_t{1} << 52;
    e = field - 1075;
  }
  const std::uint64_t odd = 2 * m + 1;
  std::vector<std::uint32_t> limbs;
  for (std::uint64_t v = odd; v != 0; v /= 1000000000) limbs.push_back(static_cast<std::uint32_t>(v % 1000000000));
  int two = e - 1, five = 0;
  if (two < 0) {
    five = -two;
    two = 0;
  }
  // 2^31 and 5^13 are the largest powers below 2^32.
  for (; two >= 31; two -= 31) multiply_limbs(limbs, std::uint32_t{1} << 31);
  if (two > 0) multiply_limbs(limbs, std::uint32_t{1} << two);
  for (; five >= 13; five -= 13) multiply_limbs(limbs, 1220703125u);
  std::uint32_t rest = 1;
  for (; five > 0; --five) rest *= 5;
  multiply_limbs(limbs, rest);
  return {decimal_text(limbs), e >= 1 ? 0 : e - 1};
}

// Exact midpoints between adjacent doubles (the rounding's hardest inputs),
// and the same with tiny nudges up and down.
void random_midpoints(std::mt19937_64& rng, int count) {
  for (int i = 0; i < count; ++i) {
    std::uint64_t b = random_finite_bits(rng) & ~(std::uint64_t{1} << 63);
    if (i % 4 == 0) b &= 0x000FFFFFFFFFFFFFu | (std::uint64_t{rng() % 3} << 52);  // subnormal edge
    if (b == 0x7FEFFFFFFFFFFFFFu) continue;
    const auto [digits, exponent] = exact_midpoint(b);
    const std::string exp = "e" + std::to_string(exponent);
    check(digits + exp);
    check(digits + ".000000000000000000001" + exp);
    // Above it only past any fixed window of digits.
    if (i % 8 == 0) check(digits + "." + repeat('0', 800) + "1" + exp);
    // Just below: one less in the last place (borrowing past zeros), then a
    // run of nines.
    std::string below = digits;
    std::size_t k = below.size() - 1;
    for (; below[k] == '0'; --k) below[k] = '9';
    below[k] = static_cast<char>(below[k] - 1);
    if (below.size() > 1 && below[0] == '0') below.erase(0, 1);
    check(below + ".9999999999" + exp);
    // Cut short: the first 17 to 40 digits only, a near-midpoint.
    const std::size_t keep = 17 + rng() % 24;
    if (keep < digits.size())
      check(digits.substr(0, keep) + "e" + std::to_string(exponent + static_cast<int>(digits.size() - keep)));
  }
}

// Random digit strings of random length, point and exponent over and
// beyond the whole double range.
void random_digit_strings(std::mt19937_64& rng, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    const int shape = static_cast<int>(rng() % 16);
    std::size_t len;
    if (shape < 12) len = 1 + rng() % 25;
    else if (shape < 15) len = 26 + rng() % 100;
    else len = 700 + rng() % 600;
    text.clear();
    if (rng() % 2) text += '-';
    const std::size_t int_len = rng() % (len + 1);
    if (int_len == 0) {
      text += '0';
    } else {
      text += static_cast<char>('1' + rng() % 9);
      for (std::size_t j = 1; j < int_len; ++j) text += static_cast<char>('0' + rng() % 10);
    }
    if (int_len < len) {
      text += '.';
      // Long zero runs make leading and inner zeros common.
      const bool zeros = rng() % 4 == 0;
      for (std::size_t j = int_len; j < len; ++j) {
        text += zeros && rng() % 8 != 0 ? '0' : static_cast<char>('0' + rng() % 10);
      }
    }
    const long range = static_cast<long>(len) + 340;
    long exponent = static_cast<long>(rng() % (2 * range + 1)) - range;
    if (exponent != 0 || rng() % 2) {
      text += rng() % 2 ? 'e' : 'E';
      if (exponent < 0) text += '-';
      else if (rng() % 2) text += '+';
      text += std::to_string(std::labs(exponent));
    }
    check(text);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t seed = 20240601;
  // The quick test setup (meson test --setup quick) sets a fraction of the
  // random cases through the environment; --scale overrides it, and the
  // fixed cases always run.
  const char* scale_text = std::getenv("GLIMOR_RANDOM_SCALE");
  double scale = scale_text ? std::strtod(scale_text, nullptr) : 1;  // multiplies the random counts
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--scale") == 0 && i + 1 < argc) {
      scale = std::strtod(argv[++i], nullptr);
    } else {
      seed = std::strtoull(argv[i], nullptr, 10);
    }
  }
  std::mt19937_64 rng(seed);
  hard_cases();
  big_unsigned_capacity();
  random_doubles(rng, static_cast<int>(600000 * scale));
  random_midpoints(rng, static_cast<int>(100000 * scale));
  random_digit_strings(rng, static_cast<int>(1500000 * scale));
  std::printf("parse_double: %lld cases, %lld mismatches (seed %" PRIu64 ")\n", g_cases, g_failures, seed);
  return g_failures == 0 ? 0 : 1;
}
