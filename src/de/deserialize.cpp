#include "de/deserialize.h"

#include "de/deserializer.h"
#include "de/lone_scalar.h"
#include "de/parse_error.h"
#include "de/py_value_builder.h"
#include "number/digits.h"

#include <cstring>

namespace glimor::de {

namespace {

const char* message_of(const ParseError& error) noexcept {
  switch (error.kind) {
    case ParseErrorKind::UnexpectedEof: return "unexpected EOF";
    case ParseErrorKind::ExpectedEof: return "expected EOF";
    case ParseErrorKind::ExpectedLiteral:
      switch (error.literal) {
        case Literal::True: return "expected \"true\"";
        case Literal::False: return "expected \"false\"";
        case Literal::Null: return "expected \"null\"";
      }
      break;  // GCOVR_EXCL_LINE: every literal has returned above
    case ParseErrorKind::ExpectedListItem: return "expected list item";
    case ParseErrorKind::ExpectedMapItem: return "expected map item";
    case ParseErrorKind::ExpectedDecimalDigit: return "expected a decimal digit";
    case ParseErrorKind::ExpectedValue: return "expected a JSON value";
    case ParseErrorKind::InvalidUtf8: return "invalid UTF-8 encoding";
    case ParseErrorKind::InvalidEscape: return "invalid string escape sequence";
    case ParseErrorKind::InvalidNumber: return "invalid number";
    case ParseErrorKind::UnescapedControlCharacter: return "unescaped control character in string";
    case ParseErrorKind::DepthLimitExceeded: return "depth limit exceeded";
    case ParseErrorKind::BuilderError: break;  // GCOVR_EXCL_LINE: make_exception passes its exception on instead
  }
  return "";  // GCOVR_EXCL_LINE: every kind has returned above
}

}  // namespace

PyObject* make_exception(ParseError& error) noexcept {
  PyObject* exc;
  if (error.kind == ParseErrorKind::BuilderError) {
    exc = error.exception;
    error.exception = nullptr;
    if (!exc) exc = take_exception();
  } else {
    exc = new_exception(PyExc_ValueError, message_of(error));
    if (!exc) return take_exception();
  }
  // Written by hand, not by snprintf, whose name where long double is 128
  // bits (ppc64el) ties the module to a newer C library.
  static constexpr char kPrefix[] = "at input location ";
  char text[sizeof kPrefix - 1 + 20];
  std::memcpy(text, kPrefix, sizeof kPrefix - 1);
  const std::size_t n = sizeof kPrefix - 1 + number::write_u64_digits(text + sizeof kPrefix - 1, error.offset);
  Ref note(PyUnicode_FromStringAndSize(text, static_cast<Py_ssize_t>(n)));
  if (!note) {
    PyErr_Clear();
    return exc;
  }
  // A note that cannot be attached is dropped: the exception itself matters.
  PyObject* args[2] = {exc, note.get()};
  PyObject* r = PyObject_VectorcallMethod(names.add_note, args, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
  if (r) Py_DECREF(r);
  else PyErr_Clear();
  return exc;
}

PyObject* deserialize(PyObject* input, PyObject* object_hook, std::uint64_t depth_limit,
                      PyObject** exception) noexcept {
  const char* data;
  Py_ssize_t length;
  if (PyUnicode_Check(input)) {
    data = PyUnicode_AsUTF8AndSize(input, &length);
    if (!data) {
      *exception = take_exception();
      return nullptr;
    }
  } else if (PyBytes_Check(input)) {
    data = PyBytes_AS_STRING(input);
    length = PyBytes_GET_SIZE(input);
  } else {
    *exception = new_exception(PyExc_TypeError, "expected a str or bytes");
    if (!*exception) *exception = take_exception();
    return nullptr;
  }
  // The root is a level of its own, so a limit of one refuses even a lone
  // scalar, and only the engine says so.
  const auto* text = reinterpret_cast<const std::uint8_t*>(data);
  if (may_be_lone_scalar(text, static_cast<std::size_t>(length)) && depth_limit != 1) {
    PyObject* scalar;
    switch (make_lone_scalar(text, static_cast<std::size_t>(length), &scalar)) {
      case LoneScalar::Made: return scalar;
      case LoneScalar::Failed: {
        // As the engine reports a value its builder could not make: the
        // exception, noted with the offset just past the number.
        ParseError error;
        error.kind = ParseErrorKind::BuilderError;
        error.offset = static_cast<std::uint64_t>(length);
        error.exception = take_exception();
        *exception = make_exception(error);
        return nullptr;
      }
      case LoneScalar::NotOne: break;
    }
  }
  // Without a hook no Python code runs until the parse is over, so nothing
  // can tell whether the cyclic collector ran meanwhile; the containers
  // being built cannot form cycles, and scanning them again and again while
  // they are built only costs time. The collector's own schedule resumes
  // right after. A text under kPauseFrom bytes holds too few containers
  // (two bytes each at least) to bring the collector round more than once,
  // so it is not worth the two calls.
  constexpr Py_ssize_t kPauseFrom = 4096;
  const bool collector_paused = !object_hook && length >= kPauseFrom && PyGC_Disable();
  PyValueBuilder builder(object_hook);
  PyObject* value;
  ParseError error;
  const bool ok = Deserializer<PyValueBuilder>::parse(text, static_cast<std::uint64_t>(length), builder, depth_limit,
                                                      &value, &error);
  if (collector_paused) PyGC_Enable();
  if (ok) return value;
  *exception = make_exception(error);
  return nullptr;
}

}  // namespace glimor::de
