// Whether a str already holds its UTF-8 form, found without asking the
// interpreter for it: PyUnicode_AsUTF8AndSize would make the form where it
// is missing and leave it attached to the caller's str for the rest of its
// life, more than doubling what a non-ASCII str holds. The form is read
// from the str's own header (cpython/unicodeobject.h: `utf8` and
// `utf8_length` of PyCompactUnicodeObject, which every non-ASCII str
// begins with, compact or not), set by the interpreter once it has made
// the form and never changed afterwards. That the pointer means the
// cached form, and nothing else, is the interpreter's private knowledge,
// so it is read only on the builds core/private_layouts.h names; the
// native test str_layout checks it against what the interpreter itself
// returns.
#pragma once

#include "core/private_layouts.h"
#include "core/py.h"

#include <cstddef>

namespace glimor::ser {

// The UTF-8 form that the non-ASCII str s already holds, and its length in
// *length (without the terminating NUL), or null when it holds none or
// this build cannot tell: the caller then encodes the str from its code
// units. Borrowed from s, valid while s lives.
[[gnu::always_inline]] inline const char* existing_utf8(PyObject* s, std::size_t* length) noexcept {
#if GLIMOR_STR_UTF8_FORM
  const auto* u = reinterpret_cast<const PyCompactUnicodeObject*>(s);
  *length = static_cast<std::size_t>(u->utf8_length);
  return u->utf8;
#else
  (void)s;
  (void)length;
  return nullptr;
#endif
}

}  // namespace glimor::ser
