// JSON number scanning. Integers go to the builder as text; everything with a
// fraction or an exponent is converted to a double here, for every builder.
#pragma once

#include "de/builder.h"
#include "de/parse_error.h"
#include "number/parse_double.h"

#include <cstddef>
#include <cstdint>

namespace glimor::de {

namespace detail {

// sum_digits for integers and the integer parts of floats, which are mostly
// a few digits long: up to three digits go one at a time, which costs less
// than a step of the word-wide sum; a longer run goes on a word at a time.
[[gnu::always_inline]] inline const std::uint8_t* sum_digit_run(const std::uint8_t* p, const std::uint8_t* end,
                                                                std::uint64_t* w) noexcept {
  std::uint64_t acc = *w;
  for (int k = 0; k != 3; ++k) {
    if (p == end || !number::detail::is_digit(*p)) {
      *w = acc;
      return p;
    }
    acc = acc * 10 + (*p++ - '0');
  }
  *w = acc;
  return number::detail::sum_digits(p, end, w);
}

}  // namespace detail

// `p` is on the '-' or the first digit. On success `p` is just after the
// number; on failure `p` is the offset to report and *kind the cause.
template <class B>
[[gnu::always_inline]] inline bool parse_number(const std::uint8_t*& p, const std::uint8_t* end, B& builder,
                                                typename B::Value* out, ParseErrorKind* kind) noexcept {
  using number::detail::is_digit;
  const std::uint8_t* start = p;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    if (++p == end) {
      *kind = ParseErrorKind::UnexpectedEof;
      return false;
    }
  }
  // The digits are summed while the grammar is checked, so that the common
  // float of at most 19 digits reaches the conversion already split and the
  // text is walked once.
  const std::uint8_t* digits_first = p;
  std::uint64_t w = 0;
  std::uint8_t first = *p++;
  if (first != '0') {
    if (!is_digit(first)) {
      *kind = ParseErrorKind::ExpectedDecimalDigit;
      return false;
    }
    w = first - '0';
    p = detail::sum_digit_run(p, end, &w);
  }
  std::int64_t fraction_digits = 0;
  bool integral = true;
  if (p != end && *p == '.') {
    integral = false;
    if (++p == end) {
      *kind = ParseErrorKind::UnexpectedEof;
      return false;
    }
    const std::uint8_t* fraction_first = p;
    if (!is_digit(*p)) {
      ++p;
      *kind = ParseErrorKind::ExpectedDecimalDigit;
      return false;
    }
    // Fractions run longer (a float printed in full has 15 to 17 digits),
    // so the word-wide sum starts at once.
    p = number::detail::sum_digits(p, end, &w);
    fraction_digits = p - fraction_first;
  }
  const std::int64_t digit_count = (p - digits_first) - (fraction_digits != 0);
  std::int64_t exponent = 0;
  if (p != end && (*p | 0x20) == 'e') {
    integral = false;
    if (++p == end) {
      *kind = ParseErrorKind::UnexpectedEof;
      return false;
    }
    bool exponent_negative = false;
    if (*p == '+' || *p == '-') {
      exponent_negative = *p == '-';
      if (++p == end) {
        *kind = ParseErrorKind::UnexpectedEof;
        return false;
      }
    }
    if (!is_digit(*p++)) {
      *kind = ParseErrorKind::ExpectedDecimalDigit;
      return false;
    }
    exponent = p[-1] - '0';
    while (p != end && is_digit(*p)) {
      if (exponent < number::kExponentSaturation) exponent = exponent * 10 + (*p - '0');
      ++p;
    }
    if (exponent_negative) exponent = -exponent;
  }
  const char* text = reinterpret_cast<const char*>(start);
  Status s;
  if (integral) {
    s = builder.make_integer(text, static_cast<std::size_t>(p - start), negative,
                             Digits{w, digit_count <= number::kMaxSignificandDigits}, out);
  } else {
    double value;
    bool finite;
    if (digit_count <= number::kMaxSignificandDigits) {
      number::DecimalScan split{};
      split.significand = w;
      split.exponent = exponent - fraction_digits;
      split.negative = negative;
      split.digits_first = reinterpret_cast<const char*>(digits_first);
      split.digits_last = split.digits_first + digit_count + (fraction_digits != 0);
      finite = number::convert_decimal(split, &value);
    } else {
      // Its own variable: the address of `value` stays unknown to the
      // out-of-line call, and `value` can live in a register.
      double long_value;
      finite = number::parse_double(text, reinterpret_cast<const char*>(p), &long_value);
      value = long_value;
    }
    if (!finite) {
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
