// Documents that are one literal or one integer of at most 18 digits and
// nothing else, as a flag or a count sent on its own is. Such a call is
// almost all fixed cost, so it is answered before the builder and the
// engine are set up. Only text that the engine would accept is taken, and
// it gets the same value; everything else, errors included, goes on to the
// engine, which alone reports them.
#pragma once

#include "core/py.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace glimor::de {

enum class LoneScalar {
  NotOne,  // the text is something else; *out untouched
  Made,    // *out is the value (a new reference)
  Failed,  // the int could not be made; its exception is set
};

// Up to 18 digits the value fits a long long whatever the sign
// (10^18 - 1 < 2^63), so no overflow test is needed.
inline constexpr std::size_t kLoneIntegerDigits = 18;

// Whether the text may be a lone scalar: most documents are a container,
// and they should pay no more than this test.
inline bool may_be_lone_scalar(const std::uint8_t* p, std::size_t n) noexcept {
  return n != 0 && p[0] != '{' && p[0] != '[';
}

// Out of line, so that the caller's setup for a container stays as it was.
[[gnu::noinline]] inline LoneScalar make_lone_scalar(const std::uint8_t* p, std::size_t n, PyObject** out) noexcept {
  PyObject* literal;
  switch (p[0]) {
    case 'n': literal = n == 4 && std::memcmp(p, "null", 4) == 0 ? Py_None : nullptr; break;
    case 't': literal = n == 4 && std::memcmp(p, "true", 4) == 0 ? Py_True : nullptr; break;
    case 'f': literal = n == 5 && std::memcmp(p, "false", 5) == 0 ? Py_False : nullptr; break;
    default: {
      // -?(0|[1-9][0-9]*), which the engine also reads as an int.
      const bool negative = p[0] == '-';
      const std::size_t digits = n - negative;
      if (digits == 0 || digits > kLoneIntegerDigits || (p[negative] == '0' && digits != 1)) {
        return LoneScalar::NotOne;
      }
      long long value = 0;
      for (std::size_t i = negative; i != n; ++i) {
        const unsigned d = static_cast<unsigned>(p[i] - '0');
        if (d > 9) return LoneScalar::NotOne;
        value = value * 10 + d;
      }
      *out = PyLong_FromLongLong(negative ? -value : value);
      return *out ? LoneScalar::Made : LoneScalar::Failed;
    }
  }
  if (!literal) return LoneScalar::NotOne;
  *out = Py_NewRef(literal);
  return LoneScalar::Made;
}

}  // namespace glimor::de
