// Binding of Python arguments to parameters and the conversions of the
// optional arguments, shared by the six functions and Fragment's constructor.
#pragma once

#include "core/py.h"

#include <cstddef>
#include <cstdint>

namespace glimor {

// The description of one callable's parameters. Every positional parameter
// is required and may also be given by keyword; no keyword-only parameter is
// required.
struct SignatureSpec {
  const char* class_name;  // null for the module's functions
  const char* function_name;
  const char* const* positional_names;
  std::size_t positional_count;
  const char* const* keyword_only_names;
  std::size_t keyword_only_count;
};

// Fills one slot per parameter (positional first, then keyword-only) with a
// borrowed reference, or leaves it null when the argument was not given.
// Returns false with a TypeError raised. Vector form, as METH_FASTCALL |
// METH_KEYWORDS receives arguments:
bool bind_arguments(const SignatureSpec& signature, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames,
                    PyObject** slots) noexcept;
// Tuple-and-dict form, as tp_new receives them (kwargs may be null):
bool bind_arguments(const SignatureSpec& signature, PyObject* args, PyObject* kwargs, PyObject** slots) noexcept;

// The conversions. Each returns false with the exception raised, unwrapped;
// callers pass a failure through wrap_argument_error.
bool convert_object_hook(PyObject* value, PyObject** hook) noexcept;  // *hook: borrowed or null
bool convert_depth_limit(PyObject* value, std::uint64_t* limit) noexcept;
bool convert_bool(PyObject* value, bool* result) noexcept;
bool convert_bytes(PyObject* value) noexcept;

// Rewrites the raised exception of a failed conversion of argument `name`:
// a plain TypeError gets the prefix "argument '<name>': ", anything else is
// left as it is. Always returns false, for `return wrap_argument_error(...)`.
bool wrap_argument_error(const char* name) noexcept;

// The usual handling of the optional arguments: absent and None mean no
// hook and no limit; an absent check_circular or validate means true.
inline bool optional_object_hook(PyObject* value, PyObject** hook) noexcept {
  *hook = nullptr;
  if (!value) return true;
  return convert_object_hook(value, hook) || wrap_argument_error("object_hook");
}
inline bool optional_depth_limit(PyObject* value, std::uint64_t* limit) noexcept {
  *limit = 0;
  if (!value) return true;
  return convert_depth_limit(value, limit) || wrap_argument_error("depth_limit");
}
inline bool optional_bool(PyObject* value, const char* name, bool* result) noexcept {
  *result = true;
  if (!value) return true;
  return convert_bool(value, result) || wrap_argument_error(name);
}

}  // namespace glimor
