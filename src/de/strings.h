// JSON string decoding, shared by values and member keys.
#pragma once

#include "de/builder.h"
#include "de/parse_error.h"
#include "de/utf8.h"
#include "module/growable.h"
#include "simd/skip_safe_prefix.h"

#include <cstddef>
#include <cstdint>

namespace glimor::de {

namespace detail {

// The value of a hexadecimal digit, or 0xff.
struct HexTable {
  std::uint8_t value[256];
  constexpr HexTable() : value{} {
    for (int c = 0; c < 256; ++c) {
      value[c] = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 0xff;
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
  if ((p[0] | p[1] | p[2] | p[3]) & 0x80) {
    // Non-ASCII cannot be a digit, but bytes that are not even UTF-8 on their
    // own get the more precise verdict.
    if (!is_valid_utf8(p, 4)) {
      *kind = ParseErrorKind::InvalidUtf8;
      return false;
    }
  }
  const unsigned a = kHex.value[p[0]], b = kHex.value[p[1]], c = kHex.value[p[2]], d = kHex.value[p[3]];
  p += 4;
  if ((a | b | c | d) > 0xf) {
    *kind = ParseErrorKind::InvalidEscape;
    return false;
  }
  *unit = (a << 12) | (b << 8) | (c << 4) | d;
  return true;
}

using EscapeBuffer = Growable<std::uint8_t, 8>;

// Decodes "\uXXXX" (and its low surrogate partner) into UTF-8; `p` is just
// after the 'u'. Lone surrogates are refused: they have no UTF-8 form.
inline bool decode_unicode_escape(const std::uint8_t*& p, const std::uint8_t* end, EscapeBuffer& out,
                                  ParseErrorKind* kind) noexcept {
  unsigned u;
  if (!read_code_unit(p, end, &u, kind)) return false;
  std::uint8_t enc[4];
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
  // The caller has made room for one round, which holds any escape.
  out.append_unchecked(enc, n);
  return true;
}

}  // namespace detail

// Decodes one string; `p` is just after the opening quote. On success `p` is
// just after the closing quote and *out holds the builder's value. On failure
// `p` is the offset to report and *kind says what went wrong (BuilderError
// with a Python exception pending).
template <class B>
inline bool decode_string(const std::uint8_t*& p, const std::uint8_t* end, B& builder, typename B::Value* out,
                          ParseErrorKind* kind) noexcept {
  const std::uint8_t* start = p;
  unsigned high_bits;
  p += simd::skip_safe_prefix_ascii(p, static_cast<std::size_t>(end - p), &high_bits);
  for (;;) {
    if (p == end) {
      *kind = ParseErrorKind::UnexpectedEof;
      return false;
    }
    std::uint8_t c = *p;
    if (c == '"') {
      ++p;
      Status s = builder.make_string(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - 1 - start),
                                     high_bits ? Text::NonAscii : Text::Ascii, out);
      if (s == Status::Ok) return true;
      *kind = s == Status::InvalidUtf8 ? ParseErrorKind::InvalidUtf8 : ParseErrorKind::BuilderError;
      return false;
    }
    if (c == '\\') break;
    if (c < 0x20) {
      *kind = ParseErrorKind::UnescapedControlCharacter;
      return false;
    }
    high_bits |= c & 0x80;
    ++p;
  }

  detail::EscapeBuffer buffer;
  std::size_t prefix = static_cast<std::size_t>(p - start);
  if (!buffer.allocate_exact(prefix)) {
    *kind = ParseErrorKind::BuilderError;
    return false;
  }
  buffer.append_unchecked(start, prefix);
  for (;;) {
    // Plain runs between escapes are copied in bulk; the bytes that end up
    // in the buffer are the same as copying them one at a time.
    // Escapes often come in a row (runs of \u escapes); then there is no
    // run to look for.
    std::size_t run = p != end && *p == '\\' ? 0 : simd::skip_safe_prefix(p, static_cast<std::size_t>(end - p));
    // After the run come at most three plain bytes and then the byte that
    // ends this round (a quote, an escape of at most four decoded bytes, or
    // an error), so room for the run and eight more serves the whole round.
    if (!buffer.reserve(run + 8)) {
      *kind = ParseErrorKind::BuilderError;
      return false;
    }
    buffer.append_unchecked(p, run);
    p += run;
    for (;;) {
      if (p == end) {
        *kind = ParseErrorKind::UnexpectedEof;
        return false;
      }
      std::uint8_t c = *p++;
      if (c == '\\') {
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
            goto next_run;
          default:
            *kind = ParseErrorKind::InvalidEscape;
            return false;
        }
        buffer.push_unchecked(decoded);
        goto next_run;
      } else if (c == '"') {
        Status s = builder.make_string(reinterpret_cast<const char*>(buffer.data()), buffer.size(), Text::Unknown, out);
        if (s == Status::Ok) return true;
        *kind = s == Status::InvalidUtf8 ? ParseErrorKind::InvalidUtf8 : ParseErrorKind::BuilderError;
        return false;
      } else if (c < 0x20) {
        *kind = ParseErrorKind::UnescapedControlCharacter;
        return false;
      } else {
        buffer.push_unchecked(c);
      }
    }
  next_run:;
  }
}

}  // namespace glimor::de
