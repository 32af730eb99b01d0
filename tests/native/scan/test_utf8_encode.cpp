// encode_utf8, each of its bodies, against a unit-by-unit UTF-8 encoder in
// every width: texts of every length across a few vectors, in every one of
// which a unit at the edge of a length class, of the escaped set or of the
// surrogates stands at every position; then random mixes of every length
// class with escapes. The escapes are written as JSON writes them, six
// bytes or two. Input and output are sized exactly (the units, and
// utf8_room), so that ASan reports a read or a write outside them.
#include "simd/escape_rule.h"
#include "simd/utf8_encode.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using glimor::simd::Utf8Encoded;

struct Expected {
  std::string text;
  bool surrogate = false;
};

// The text of an escape: \u00xx for a control character, else the
// character after a backslash.
std::string escape_text(std::uint32_t c) {
  if (c < 0x20) return std::string("\\u00") + "0123456789abcdef"[c >> 4] + "0123456789abcdef"[c & 0xf];
  return std::string("\\") + static_cast<char>(c);
}

// By the definition: each unit in UTF-8's one to four bytes (a surrogate in
// the three bytes of its value), or escaped when needs_escape says so.
template <class T>
Expected reference(const T* s, std::size_t n) {
  Expected e;
  for (std::size_t i = 0; i != n; ++i) {
    const std::uint32_t c = s[i];
    if (glimor::simd::needs_escape(c)) {
      e.text += escape_text(c);
      continue;
    }
    if (c >= 0xd800 && c <= 0xdfff) e.surrogate = true;
    if (c < 0x80) {
      e.text += static_cast<char>(c);
    } else if (c < 0x800) {
      e.text += static_cast<char>(0xc0 | (c >> 6));
      e.text += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      e.text += static_cast<char>(0xe0 | (c >> 12));
      e.text += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      e.text += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      e.text += static_cast<char>(0xf0 | (c >> 18));
      e.text += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
      e.text += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      e.text += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return e;
}

template <class T>
struct Body {
  const char* name;
  Utf8Encoded (*encode)(const T*, std::size_t, char*);
};

template <class T>
std::vector<Body<T>> bodies() {
  std::vector<Body<T>> all = {
      {"encode_utf8", [](const T* s, std::size_t n, char* out) { return glimor::simd::encode_utf8(s, n, out); }},
      {"encode_utf8 without AVX-512",
       [](const T* s, std::size_t n, char* out) { return glimor::simd::detail::encode_utf8_below_avx512(s, n, out); }},
      {"portable",
       [](const T* s, std::size_t n, char* out) { return glimor::simd::detail::encode_utf8_portable(s, n, out); }}};
#if GLIMOR_SSE2
  if (glimor::simd::kHaveSsse3) {
    all.push_back({"ssse3", [](const T* s, std::size_t n, char* out) {
                     return glimor::simd::detail::encode_utf8_ssse3(s, n, out);
                   }});
  }
  if constexpr (sizeof(T) > 1) {
    if (glimor::simd::kHaveAvx2) {
      all.push_back({"avx2", [](const T* s, std::size_t n, char* out) {
                       return glimor::simd::detail::encode_utf8_avx2(s, n, out);
                     }});
    }
  }
  if (glimor::simd::kHaveAvx512Vbmi2) {
    all.push_back({"avx512", [](const T* s, std::size_t n, char* out) {
                     return glimor::simd::detail::encode_utf8_avx512(s, n, out);
                   }});
  }
#endif
  return all;
}

long checks = 0, failures = 0;

// One call of each body on s, which it must encode as the reference does.
template <class T>
void check(const std::vector<T>& s, const char* what) {
  const Expected want = reference(s.data(), s.size());
  for (const Body<T>& body : bodies<T>()) {
    // Exactly the room, on the heap, as the units are.
    std::vector<char> out(glimor::simd::utf8_room(s.size()));
    const Utf8Encoded got = body.encode(s.data(), s.size(), out.data());
    ++checks;
    const std::size_t length = static_cast<std::size_t>(got.end - out.data());
    if (length != want.text.size() || std::string(out.data(), length < out.size() ? length : 0) != want.text ||
        got.surrogate != want.surrogate) {
      ++failures;
      std::printf("%s width %zu n %zu %s: %zu bytes (surrogate %d), want %zu (%d)\n", body.name, sizeof(T), s.size(),
                  what, length, got.surrogate, want.text.size(), want.surrogate);
    }
  }
}

template <class T>
void check_width(const std::vector<std::uint32_t>& odd, std::mt19937& rng) {
  // Units that need no escape and take every length the width allows, in
  // an order that puts each next to each.
  std::vector<std::uint32_t> plain;
  for (std::uint32_t c : odd)
    if (c >= 0x20 && c != '"' && c != '\\') plain.push_back(c);
  for (std::size_t n = 0; n <= 40; ++n) {
    // Each plain unit alone, all n of it: every step of one length class,
    // and the steps of ASCII alone.
    for (std::uint32_t c : plain) check(std::vector<T>(n, static_cast<T>(c)), "one unit");
    std::vector<T> mixed(n);
    for (std::size_t k = 0; k != n; ++k) mixed[k] = static_cast<T>(plain[(k * 7 + n) % plain.size()]);
    check(mixed, "mixed");
    // Each odd unit at every position, among ASCII and among the mix.
    for (std::uint32_t c : odd) {
      for (std::size_t pos = 0; pos != n; ++pos) {
        std::vector<T> s = mixed;
        s[pos] = static_cast<T>(c);
        check(s, "odd unit in the mix");
        std::vector<T> ascii(n, T('a'));
        ascii[pos] = static_cast<T>(c);
        check(ascii, "odd unit among ASCII");
      }
    }
  }
  // Random texts: mostly plain units, some that need an escape.
  for (int round = 0; round != 3000; ++round) {
    std::vector<T> s(rng() % 200);
    const unsigned escapes = rng() % 4 == 0 ? 0 : rng() % 20;
    for (T& c : s) c = static_cast<T>(rng() % 100 < escapes ? odd[rng() % odd.size()] : plain[rng() % plain.size()]);
    check(s, "random");
  }
}

}  // namespace

int main() {
  std::mt19937 rng(20240607);
  // The edges of the escaped set and of each length class, and the units
  // that a signed compare or a mask of the low bits could misread.
  std::vector<std::uint32_t> bytes = {0x00, 0x09, 0x0a, 0x1f, 0x20, 0x21, 0x22, 0x23, 0x40, 0x5b, 0x5c,
                                      0x5d, 0x7e, 0x7f, 0x80, 0x9f, 0xa2, 0xbf, 0xc0, 0xdc, 0xe9, 0xff};
  std::vector<std::uint32_t> units2 = bytes;
  for (std::uint32_t c : {0x100u, 0x15cu, 0x3b1u, 0x7ffu, 0x800u, 0xfffu, 0x1000u, 0x3042u, 0x8a9eu, 0xd7ffu, 0xd800u,
                          0xdbffu, 0xdc00u, 0xdfffu, 0xe000u, 0xfeffu, 0xffffu})
    units2.push_back(c);
  std::vector<std::uint32_t> units4 = units2;
  for (std::uint32_t c : {0x10000u, 0x1d800u, 0x1f600u, 0x3ffffu, 0x40000u, 0x10fffeu, 0x10ffffu}) units4.push_back(c);
  check_width<std::uint8_t>(bytes, rng);
  check_width<std::uint16_t>(units2, rng);
  check_width<std::uint32_t>(units4, rng);
  std::printf("%ld checks, %ld failures\n", checks, failures);
  return failures == 0 ? 0 : 1;
}
