// JSON string decoding, shared by values and member keys.
#pragma once

#include "core/growable.h"
#include "de/builder.h"
#include "de/parse_error.h"
#include "de/utf8.h"
#include "simd/plain_runs.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace glimor::de {

namespace detail {

// The value of a hexadecimal digit, or 0xff.
struct HexTable {
  std::uint8_t value[256];
  constexpr HexTable() : value{} {
    for (int c = 0; c < 256; ++c) {
      value[c] = c >= '0' && c <= '9'   ? c - '0'
                 : c >= 'a' && c <= 'f' ? c - 'a' + 10
                 : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                        : 0xff;
    }
  }
};
inline constexpr HexTable kHex{};

// Reads the four bytes after "\u". On failure `p` is the error offset.
inline bool read_code_unit(const std::uint8_t*& p, const std::uint8_t* end, unsigned* unit,
                           ParseErrorKind* kind) noexcept {
  if (end - p < 4) {
    *kind = ParseErrorKind::UnexpectedEof;
    return false;
  }
  const unsigned a = kHex.value[p[0]], b = kHex.value[p[1]], c = kHex.value[p[2]], d = kHex.value[p[3]];
  if ((a | b | c | d) > 0xf) [[unlikely]] {
    // Non-ASCII cannot be a digit, but bytes that are not even UTF-8 on their
    // own get the more precise verdict.
    if (((p[0] | p[1] | p[2] | p[3]) & 0x80) && !is_valid_utf8(p, 4)) {
      *kind = ParseErrorKind::InvalidUtf8;
      return false;
    }
    p += 4;
    *kind = ParseErrorKind::InvalidEscape;
    return false;
  }
  p += 4;
  *unit = (a << 12) | (b << 8) | (c << 4) | d;
  return true;
}

// Strings with escapes are decoded here; most fit the inline room.
using EscapeBuffer = Growable<std::uint8_t, 512, 256>;

// Decodes "\uXXXX" (and its low surrogate partner) into UTF-8; `p` is just
// after the 'u'. Lone surrogates are refused: they have no UTF-8 form.
inline bool decode_unicode_escape(const std::uint8_t*& p, const std::uint8_t* end, EscapeBuffer& out,
                                  ParseErrorKind* kind) noexcept {
  unsigned u;
  if (!read_code_unit(p, end, &u, kind)) return false;
  std::uint8_t enc[4] = {};
  std::size_t n;
  if (u < 0x80) {
    enc[0] = static_cast<std::uint8_t>(u);
    n = 1;
  } else if (u < 0x800) {
    enc[0] = static_cast<std::uint8_t>(0xc0 | (u >> 6));
    enc[1] = static_cast<std::uint8_t>(0x80 | (u & 0x3f));
    n = 2;
  } else if (u < 0xd800 || u > 0xdfff) {
    enc[0] = static_cast<std::uint8_t>(0xe0 | (u >> 12));
    enc[1] = static_cast<std::uint8_t>(0x80 | ((u >> 6) & 0x3f));
    enc[2] = static_cast<std::uint8_t>(0x80 | (u & 0x3f));
    n = 3;
  } else {
    if (u >= 0xdc00 || end - p < 2 || p[0] != '\\' || p[1] != 'u') {
      *kind = ParseErrorKind::InvalidEscape;
      return false;
    }
    p += 2;
    unsigned v;
    if (!read_code_unit(p, end, &v, kind)) return false;
    if (v < 0xdc00 || v > 0xdfff) {
      *kind = ParseErrorKind::InvalidEscape;
      return false;
    }
    unsigned cp = 0x10000 + ((u - 0xd800) << 10) + (v - 0xdc00);
    enc[0] = static_cast<std::uint8_t>(0xf0 | (cp >> 18));
    enc[1] = static_cast<std::uint8_t>(0x80 | ((cp >> 12) & 0x3f));
    enc[2] = static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3f));
    enc[3] = static_cast<std::uint8_t>(0x80 | (cp & 0x3f));
    n = 4;
  }
  // The caller has made room for one round, which holds any escape: all
  // four bytes are stored, and only the first n kept.
  std::memcpy(out.end_ptr(), enc, 4);
  out.advance(n);
  return true;
}

// The builder's value for a decoded string: a member key (kKey) or any
// other string.
template <bool kKey, class B, class V>
[[gnu::always_inline]] inline Status make(B& builder, const char* s, std::size_t n, Text text, V* out) noexcept {
  if constexpr (kKey) return builder.make_key(s, n, text, out);
  else return builder.make_string(s, n, text, out);
}

// The rest of decode_string once a backslash turns up at p, in the string
// that starts at start and whose plain bytes so far have high_bits. Out of
// line: most strings have no escape, and they take no call.
template <bool kKey, class B>
[[gnu::noinline]] bool decode_escaped_string(const std::uint8_t* start, const std::uint8_t*& p, const std::uint8_t* end,
                                             B& builder, EscapeBuffer& buffer, unsigned high_bits,
                                             typename B::Value* out, ParseErrorKind* kind) noexcept {
  buffer.clear();
  std::size_t prefix = static_cast<std::size_t>(p - start);
  if (!buffer.reserve(prefix)) {
    *kind = ParseErrorKind::BuilderError;
    return false;
  }
  buffer.append_unchecked(start, prefix);
  for (;;) {
    // Each round copies the plain run up to the next special byte and then
    // deals with that byte. The run ends at the byte that ends the round: a
    // quote, an escape of at most four decoded bytes, or an error; so room
    // for the run and four more serves the whole round. Whole steps go
    // first, so that escapes close together cost one step each; bytes copied
    // past the special one are overwritten by what follows.
    while (end - p >= static_cast<std::ptrdiff_t>(simd::kCopyStep)) {
      if (!buffer.reserve(simd::kCopyStep + 4)) {
        *kind = ParseErrorKind::BuilderError;
        return false;
      }
      std::size_t plain;
      const bool whole = simd::copy_until_special(buffer.end_ptr(), p, &plain, &high_bits);
      buffer.advance(plain);
      p += plain;
      if (!whole) goto special_byte;
    }
    {
      unsigned run_high = 0;
      const std::size_t run = simd::find_special(p, static_cast<std::size_t>(end - p), &run_high);
      high_bits |= run_high;
      if (!buffer.reserve(run + 4)) {
        *kind = ParseErrorKind::BuilderError;
        return false;
      }
      buffer.append_unchecked(p, run);
      p += run;
    }
  special_byte:
    if (p == end) {
      *kind = ParseErrorKind::UnexpectedEof;
      return false;
    }
    const std::uint8_t c = *p++;
    if (c == '"') {
      Status s = detail::make<kKey>(builder, reinterpret_cast<const char*>(buffer.data()), buffer.size(),
                                    high_bits ? Text::NonAscii : Text::Ascii, out);
      if (s == Status::Ok) return true;
      *kind = s == Status::InvalidUtf8 ? ParseErrorKind::InvalidUtf8 : ParseErrorKind::BuilderError;
      return false;
    }
    if (c != '\\') {
      *kind = ParseErrorKind::UnescapedControlCharacter;
      return false;
    }
    if (p == end) {
      *kind = ParseErrorKind::UnexpectedEof;
      return false;
    }
    std::uint8_t decoded;
    switch (*p++) {
      case '"': decoded = 0x22; break;
      case '\\': decoded = 0x5c; break;
      case '/': decoded = 0x2f; break;
      case 'b': decoded = 0x08; break;
      case 'f': decoded = 0x0c; break;
      case 'n': decoded = 0x0a; break;
      case 'r': decoded = 0x0d; break;
      case 't': decoded = 0x09; break;
      case 'u':
        if (!detail::decode_unicode_escape(p, end, buffer, kind)) return false;
        high_bits |= buffer.back() & 0x80;  // a character above U+007F ends in a high byte
        continue;
      default: *kind = ParseErrorKind::InvalidEscape; return false;
    }
    buffer.push_unchecked(decoded);
  }
}

}  // namespace detail

// Decodes one string, a member key when kKey; `p` is just after the opening
// quote. On success `p` is just after the closing quote and *out holds the
// builder's value. On failure `p` is the offset to report and *kind says what went wrong (BuilderError
// with a Python exception pending). `buffer` is scratch space for a string
// with escapes; its contents on entry do not matter.
template <bool kKey, class B>
[[gnu::always_inline]] inline bool decode_string(const std::uint8_t*& p, const std::uint8_t* end, B& builder,
                                                 detail::EscapeBuffer& buffer, typename B::Value* out,
                                                 ParseErrorKind* kind) noexcept {
  const std::uint8_t* start = p;
  unsigned high_bits;
  // Straight to the first byte that needs attention: the plain bytes before
  // it are the string's content as they stand, with no copy.
  p += simd::find_special(p, static_cast<std::size_t>(end - p), &high_bits);
  if (p == end) {
    *kind = ParseErrorKind::UnexpectedEof;
    return false;
  }
  if (*p == '"') {
    ++p;
    Status s =
        detail::make<kKey>(builder, reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - 1 - start),
                           high_bits ? Text::NonAscii : Text::Ascii, out);
    if (s == Status::Ok) return true;
    *kind = s == Status::InvalidUtf8 ? ParseErrorKind::InvalidUtf8 : ParseErrorKind::BuilderError;
    return false;
  }
  if (*p != '\\') {
    *kind = ParseErrorKind::UnescapedControlCharacter;
    return false;
  }
  return detail::decode_escaped_string<kKey>(start, p, end, builder, buffer, high_bits, out, kind);
}

// decode_string behind a call, for string values. Keys, which objects are
// made of, are decoded inline; inlining values too would grow the engine's
// main loop until its number path no longer keeps its state in registers.
template <bool kKey, class B>
[[gnu::noinline]] bool decode_string_outlined(const std::uint8_t*& p, const std::uint8_t* end, B& builder,
                                              detail::EscapeBuffer& buffer, typename B::Value* out,
                                              ParseErrorKind* kind) noexcept {
  return decode_string<kKey>(p, end, builder, buffer, out, kind);
}

}  // namespace glimor::de
