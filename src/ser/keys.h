// Dict keys as JSON member names: str, True, False, int and None have a
// string form; every other key type is refused (the object hook is for
// values only).
#pragma once

#include "ser/integers.h"
#include "ser/output_buffer.h"
#include "ser/strings.h"
#include "ser/type_text.h"

namespace glimor::ser {

namespace detail {

// Every key that is not a str.
[[gnu::noinline]] inline Cursor write_other_key(OutputBuffer* out, Cursor c, PyObject* key) noexcept {
  // The text of an unsupported key's type may run Python code, which could
  // drop the key from its dict.
  Ref hold = Ref::borrow(key);
  bool ok;
  if (key == Py_True) {
    ok = put_bytes(out, c, "\"true\"", 6);
  } else if (key == Py_False) {
    ok = put_bytes(out, c, "\"false\"", 7);
  } else if (PyLong_Check(key)) {
    ok = put(out, c, '"') && write_int(out, c, key) && put(out, c, '"');
  } else if (key == Py_None) {
    ok = put_bytes(out, c, "\"null\"", 6);
  } else {
    raise_with_type("cannot serialize key type: ", Py_TYPE(key));
    ok = false;
  }
  if (!ok || !put(out, c, ':')) return {nullptr, nullptr};
  return c;
}

}  // namespace detail

// Appends the key's JSON string and the ':' after it. Returns false with the
// exception set: ValueError for an unsupported key type, or the
// interpreter's own from the UTF-8 form or the text of a big integer. The
// key may be borrowed from a dict entry: the str path runs no Python code,
// and the others hold their own reference.
// Tested in the order str, True, False, int, None; the str case comes first
// and is the one worth inlining.
[[gnu::always_inline]] inline bool write_dict_key(OutputBuffer* out, Cursor& c, PyObject* key) noexcept {
  if (PyUnicode_Check(key)) [[likely]]
    return write_str<true>(out, c, key) && put(out, c, ':');
  c = detail::write_other_key(out, c, key);
  return c.pos != nullptr;
}

}  // namespace glimor::ser
