// JSON number scanning. Integers go to the builder as text; everything with a
// fraction or an exponent is converted to a double here, for every builder.
#pragma once

#include "de/builder.h"
#include "de/number/parse_double.h"
#include "de/parse_error.h"

#include <cstddef>
#include <cstdint>

namespace glimor::de {

namespace detail {
inline bool is_digit(std::uint8_t c) noexcept { return static_cast<unsigned>(c - '0') < 10; }
}  // namespace detail

// `p` is on the '-' or the first digit. On success `p` is just after the
// number; on failure `p` is the offset to report and *kind the cause.
template <class B>
inline bool parse_number(const std::uint8_t*& p, const std::uint8_t* end, B& builder, typename B::Value* out,
                         ParseErrorKind* kind) noexcept {
  using detail::is_digit;
  const std::uint8_t* start = p;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    if (++p == end) {
      *kind = ParseErrorKind::UnexpectedEof;
      return false;
    }
  }
  std::uint8_t first = *p++;
  if (first != '0') {
    if (!is_digit(first)) {
      *kind = ParseErrorKind::ExpectedDecimalDigit;
      return false;
    }
    while (p != end && is_digit(*p)) ++p;
  }
  bool integral = true;
  if (p != end && *p == '.') {
    integral = false;
    if (++p == end) {
      *kind = ParseErrorKind::UnexpectedEof;
      return false;
    }
    if (!is_digit(*p++)) {
      *kind = ParseErrorKind::ExpectedDecimalDigit;
      return false;
    }
    while (p != end && is_digit(*p)) ++p;
  }
  if (p != end && (*p | 0x20) == 'e') {
    integral = false;
    if (++p == end) {
      *kind = ParseErrorKind::UnexpectedEof;
      return false;
    }
    if (*p == '+' || *p == '-') {
      if (++p == end) {
        *kind = ParseErrorKind::UnexpectedEof;
        return false;
      }
    }
    if (!is_digit(*p++)) {
      *kind = ParseErrorKind::ExpectedDecimalDigit;
      return false;
    }
    while (p != end && is_digit(*p)) ++p;
  }
  const char* text = reinterpret_cast<const char*>(start);
  Status s;
  if (integral) {
    s = builder.make_integer(text, static_cast<std::size_t>(p - start), negative, out);
  } else {
    double value;
    if (!parse_double(text, reinterpret_cast<const char*>(p), &value)) {
      *kind = ParseErrorKind::InvalidNumber;
      return false;
    }
    s = builder.make_float(value, out);
  }
  if (s == Status::Ok) return true;
  *kind = ParseErrorKind::BuilderError;
  return false;
}

}  // namespace glimor::de
