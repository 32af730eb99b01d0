// Dict keys as JSON member names: str, True, False, int and None have a
// string form; every other key type is refused (the object hook is for
// values only).
#pragma once

#include "ser/escape.h"
#include "ser/integers.h"
#include "ser/serialize.h"
#include "ser/type_text.h"

namespace glimor::ser {

namespace detail {

inline bool write_literal(OutputBuffer* out, const char* text, std::size_t length) noexcept {
  if (!out->reserve(length)) return false;
  out->append_unchecked(text, length);
  return true;
}

// Every key that is not a str.
[[gnu::noinline]] inline bool write_other_key(OutputBuffer* out, PyObject* key) noexcept {
  // The text of an unsupported key's type may run Python code, which could
  // drop the key from its dict.
  Ref hold = Ref::borrow(key);
  bool ok;
  if (key == Py_True) {
    ok = write_literal(out, "\"true\"", 6);
  } else if (key == Py_False) {
    ok = write_literal(out, "\"false\"", 7);
  } else if (PyLong_Check(key)) {
    ok = out->push('"') && write_int(out, key) && out->push('"');
  } else if (key == Py_None) {
    ok = write_literal(out, "\"null\"", 6);
  } else {
    raise_with_type("cannot serialize key type: ", Py_TYPE(key));
    return false;
  }
  return ok && out->push(':');
}

}  // namespace detail

// Appends the key's JSON string and the ':' after it. Returns false with the
// exception set: ValueError for an unsupported key type, or the
// interpreter's own from the UTF-8 form or the text of a big integer. The
// key may be borrowed from a dict entry: the str path runs no Python code,
// and the others hold their own reference.
// Tested in the order str, True, False, int, None; the str case comes first
// and is the one worth inlining.
[[gnu::always_inline]] inline bool write_dict_key(OutputBuffer* out, PyObject* key) noexcept {
  if (PyUnicode_Check(key)) [[likely]] return write_str(out, key) && out->push(':');
  return detail::write_other_key(out, key);
}

}  // namespace glimor::ser
