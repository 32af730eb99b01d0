// Parse failures are values: the engine returns one of these and the entry
// point turns it into the single exception the caller sees.
#pragma once

#include "core/py.h"

#include <cstdint>

namespace glimor::de {

enum class ParseErrorKind : std::uint8_t {
  UnexpectedEof,
  ExpectedEof,
  ExpectedLiteral,
  ExpectedListItem,
  ExpectedMapItem,
  ExpectedDecimalDigit,
  ExpectedValue,
  InvalidUtf8,
  InvalidEscape,
  InvalidNumber,
  UnescapedControlCharacter,
  DepthLimitExceeded,
  BuilderError,
};

enum class Literal : std::uint8_t { True, False, Null };

struct ParseError {
  ParseErrorKind kind = ParseErrorKind::UnexpectedEof;
  Literal literal = Literal::Null;  // ExpectedLiteral only
  std::uint64_t offset = 0;
  PyObject* exception = nullptr;  // BuilderError only; owned
};

// The exception for a parse error, not yet raised (a new reference): a
// ValueError with the kind's message, or the carried builder exception, with
// the note "at input location N". Consumes the error's exception reference.
PyObject* make_exception(ParseError& error) noexcept;

}  // namespace glimor::de
