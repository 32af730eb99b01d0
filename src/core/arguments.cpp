/*
 * Matches the arguments of a Python call to a signature's parameters and converts single values to
 * their C++ form; a false return goes with a raised exception. Both bind_arguments overloads
 * reduce their calling convention to positional values plus a keyword visitor and share bind(),
 * which stores positionals, then keywords, and last looks for absent required parameters. Slots
 * hold borrowed references, valid only while the caller's arguments live. They must be null on
 * entry, because a non-null slot is what marks a parameter as already given.
 */
#include "core/arguments.h"

#include <cstring>

namespace glimor {

namespace {

// "loads()" or "Fragment.__new__()".
Ref full_name(const SignatureSpec& signature) noexcept {
  if (signature.class_name) return Ref(PyUnicode_FromFormat("%s.%s()", signature.class_name, signature.function_name));
  return Ref(PyUnicode_FromFormat("%s()", signature.function_name));
}

// A null message means that building it failed and set its own exception, which is then left in
// place.
bool raise_type_error(Ref message) noexcept {
  if (message) PyErr_SetObject(PyExc_TypeError, message.get());
  return false;
}

bool too_many_positional(const SignatureSpec& signature, Py_ssize_t n) noexcept {
  Ref name = full_name(signature);
  if (!name) return false;
  return raise_type_error(Ref(PyUnicode_FromFormat("%U takes %zu positional arguments but %zd %s given", name.get(),
                                                   signature.positional_count, n, n == 1 ? "was" : "were")));
}

// The keyword need not be a str, so its text comes from text_for_message, which has a fallback for
// objects that cannot be printed.
bool unexpected_keyword(const SignatureSpec& signature, PyObject* keyword) noexcept {
  Ref text(text_for_message(keyword));
  if (!text) return false;
  Ref name = full_name(signature);
  if (!name) return false;
  return raise_type_error(
      Ref(PyUnicode_FromFormat("%U got an unexpected keyword argument '%U'", name.get(), text.get())));
}

bool multiple_values(const SignatureSpec& signature, const char* parameter) noexcept {
  Ref name = full_name(signature);
  if (!name) return false;
  return raise_type_error(Ref(PyUnicode_FromFormat("%U got multiple values for argument '%s'", name.get(), parameter)));
}

bool missing_positional(const SignatureSpec& signature, PyObject** slots) noexcept {
  std::size_t missing[8];
  std::size_t k = 0;
  for (std::size_t i = 0; i < signature.positional_count && k < 8; ++i)
    if (!slots[i]) missing[k++] = i;
  // 'a' / 'a' and 'b' / 'a', 'b', and 'c'
  Ref list(PyUnicode_FromString(""));
  for (std::size_t j = 0; j < k && list; ++j) {
    // With k = 2 the second name follows " and "; with k = 3 the second follows ", " and the third
    // ", and ".
    const char* sep = j == 0 ? "" : (k == 2 ? " and " : (j + 1 == k ? ", and " : ", "));
    list.reset(PyUnicode_FromFormat("%U%s'%s'", list.get(), sep, signature.positional_names[missing[j]]));
  }
  Ref name = full_name(signature);
  if (!list || !name) return false;
  return raise_type_error(Ref(PyUnicode_FromFormat("%U missing %zu required positional %s: %U", name.get(), k,
                                                   k == 1 ? "argument" : "arguments", list.get())));
}

// Matches one keyword name against the parameters and stores its value.
bool bind_keyword(const SignatureSpec& signature, PyObject* keyword, PyObject* value, PyObject** slots) noexcept {
  Py_ssize_t length;
  // Fails for a key that is not a str and for a str with no UTF-8 form, such as a lone surrogate.
  // Neither can equal a parameter name, so the error is replaced by the one for an unknown
  // keyword. length is set only when text is not null.
  const char* text = PyUnicode_Check(keyword) ? PyUnicode_AsUTF8AndSize(keyword, &length) : nullptr;
  if (!text) {
    PyErr_Clear();
    return unexpected_keyword(signature, keyword);
  }
  // Lengths are compared first, which keeps memcmp inside both texts and stops a keyword with an
  // embedded NUL from matching a shorter name.
  auto same = [&](const char* name) {
    return std::strlen(name) == static_cast<std::size_t>(length) && std::memcmp(name, text, length) == 0;
  };
  std::size_t slot = SIZE_MAX;
  const char* matched = nullptr;
  for (std::size_t i = 0; i < signature.keyword_only_count; ++i) {
    if (same(signature.keyword_only_names[i])) {
      // Keyword-only slots follow the positional ones: with one positional parameter, keyword-only
      // index 2 is slot 3.
      slot = signature.positional_count + i;
      matched = signature.keyword_only_names[i];
      break;
    }
  }
  if (!matched) {
    for (std::size_t i = 0; i < signature.positional_count; ++i) {
      if (same(signature.positional_names[i])) {
        slot = i;
        matched = signature.positional_names[i];
        break;
      }
    }
  }
  if (!matched) return unexpected_keyword(signature, keyword);
  // The slot may have been filled by a positional value, since bind stores those first, or by an
  // earlier keyword.
  if (slots[slot]) return multiple_values(signature, matched);
  slots[slot] = value;
  return true;
}

bool check_missing(const SignatureSpec& signature, std::size_t n, PyObject** slots) noexcept {
  // With this many positional values every required slot is filled. With fewer, keywords may have
  // supplied the rest, so the slots themselves are examined.
  if (n >= signature.positional_count) return true;
  for (std::size_t i = 0; i < signature.positional_count; ++i)
    if (!slots[i]) return missing_positional(signature, slots);
  return true;
}

// Both forms: the n positional values at args, then every keyword that
// for_each_keyword hands to the visitor it is given, in the order the
// caller passed them.
template <class ForEachKeyword>
bool bind(const SignatureSpec& signature, PyObject* const* args, Py_ssize_t n, PyObject** slots,
          ForEachKeyword for_each_keyword) noexcept {
  const auto given = static_cast<std::size_t>(n);
  // Clamped so that surplus values cannot spill into the keyword-only slots. The surplus is
  // reported before keywords are visited, so that error wins over a bad keyword.
  const std::size_t positional = given < signature.positional_count ? given : signature.positional_count;
  for (std::size_t i = 0; i < positional; ++i) slots[i] = args[i];
  if (given > signature.positional_count) return too_many_positional(signature, n);
  if (!for_each_keyword(
          [&](PyObject* keyword, PyObject* value) { return bind_keyword(signature, keyword, value, slots); }))
    return false;
  return check_missing(signature, given, slots);
}

bool cast_error(PyObject* value, const char* target) noexcept {
  Ref qualname(PyType_GetQualName(Py_TYPE(value)));
  if (!qualname) {
    PyErr_Clear();
    qualname.reset(PyUnicode_FromString("<failed to extract type name>"));
    if (!qualname) return false;
  }
  Ref message(PyUnicode_FromFormat("'%U' object cannot be cast as '%s'", qualname.get(), target));
  if (message) PyErr_SetObject(PyExc_TypeError, message.get());
  return false;
}

// A null name counts as no match, so the result of a failed lookup can be passed directly.
bool type_name_is(PyObject* name, const char* expected) noexcept {
  return name && PyUnicode_Check(name) && PyUnicode_EqualToUTF8(name, expected);
}

}  // namespace

bool bind_arguments(const SignatureSpec& signature, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames,
                    PyObject** slots) noexcept {
  // The count may carry the vectorcall offset flag in its top bit, which this macro removes.
  const Py_ssize_t n = PyVectorcall_NARGS(nargsf);
  return bind(signature, args, n, slots, [&](auto&& visit) {
    // The keywords' values follow the positional values.
    const Py_ssize_t count = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    // With two positional values, the first keyword's value is args[2].
    for (Py_ssize_t i = 0; i < count; ++i)
      if (!visit(PyTuple_GET_ITEM(kwnames, i), args[n + i])) return false;
    return true;
  });
}

bool bind_arguments(const SignatureSpec& signature, PyObject* args, PyObject* kwargs, PyObject** slots) noexcept {
  return bind(signature, reinterpret_cast<PyTupleObject*>(args)->ob_item, PyTuple_GET_SIZE(args), slots,
              [&](auto&& visit) {
                Py_ssize_t position = 0;
                PyObject *key, *value;
                while (kwargs && PyDict_Next(kwargs, &position, &key, &value))
                  if (!visit(key, value)) return false;
                return true;
              });
}

bool convert_object_hook(PyObject* value, PyObject** hook) noexcept {
  if (value == Py_None) {
    *hook = nullptr;
    return true;
  }
  // An exact type test: builtins, bound methods and other callables are refused.
  if (Py_IS_TYPE(value, &PyFunction_Type)) {
    *hook = value;
    return true;
  }
  return cast_error(value, "function");
}

bool convert_depth_limit(PyObject* value, std::uint64_t* limit) noexcept {
  if (value == Py_None) {
    *limit = 0;
    return true;
  }
  unsigned long long v;
  if (PyLong_Check(value)) {
    v = PyLong_AsUnsignedLongLong(value);
  } else {
    // Other types are accepted through __index__; its exception is passed on unchanged.
    Ref index(PyNumber_Index(value));
    if (!index) return false;
    v = PyLong_AsUnsignedLongLong(index.get());
  }
  // The all-ones value is both the error return and the valid limit 2**64 - 1, so only a pending
  // exception tells them apart. Negative and larger ints fail here with OverflowError.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  // Zero is the stored form of "no limit", which None selects, so an explicit 0 is refused rather
  // than silently lifting the limit.
  if (v == 0) {
    PyErr_SetString(PyExc_ValueError, "invalid zero value");
    return false;
  }
  *limit = v;
  return true;
}

bool convert_bool(PyObject* value, bool* result) noexcept {
  if (Py_IS_TYPE(value, &PyBool_Type)) {
    *result = value == Py_True;
    return true;
  }
  // numpy's boolean scalars are accepted through their own truth slot.
  PyTypeObject* type = Py_TYPE(value);
  Ref module(PyType_GetModuleName(type));
  Ref name(module ? PyType_GetName(type) : nullptr);
  // A type whose names cannot be read is treated as not numpy's and ends in the ordinary cast
  // error, so the lookup's exception must go.
  if (!module || !name) PyErr_Clear();
  if (type_name_is(module.get(), "numpy") && (type_name_is(name.get(), "bool_") || type_name_is(name.get(), "bool"))) {
    auto nb_bool = reinterpret_cast<inquiry>(PyType_GetSlot(type, Py_nb_bool));
    if (!nb_bool) {
      PyErr_Clear();
      Ref text(PyObject_Str(reinterpret_cast<PyObject*>(type)));
      if (!text) return false;
      PyErr_Format(PyExc_TypeError, "object of type '%U' does not define a '__bool__' conversion", text.get());
      return false;
    }
    // The slot is called directly and signals failure with a value other than 0 or 1, normally
    // with an exception set; the SystemError covers a failure without one.
    int truth = nb_bool(value);
    if (truth == 0 || truth == 1) {
      *result = truth == 1;
      return true;
    }
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    return false;
  }
  return cast_error(value, "bool");
}

// Subclasses of bytes pass too, unlike the exact type tests for hooks and bools.
bool convert_bytes(PyObject* value) noexcept { return PyBytes_Check(value) || cast_error(value, "bytes"); }

bool wrap_argument_error(const char* name) noexcept {
  PyObject* old = take_exception();
  // Subclasses of TypeError also go back untouched, as the prefixed copy would lose their type.
  // Restoring the exception gives its reference away, so old_ref takes ownership only after this
  // branch.
  if (!Py_IS_TYPE(old, reinterpret_cast<PyTypeObject*>(PyExc_TypeError))) {
    PyErr_SetRaisedException(old);
    return false;
  }
  Ref old_ref(old);
  Ref text(PyObject_Str(old));
  if (!text) return false;
  // An int given for validate reads "argument 'validate': 'int' object cannot be cast as 'bool'".
  Ref message(PyUnicode_FromFormat("argument '%s': %U", name, text.get()));
  if (!message) return false;
  Ref replacement(PyObject_CallOneArg(PyExc_TypeError, message.get()));
  if (!replacement) return false;
  // The new error keeps the old one's cause; its context is suppressed.
  PyException_SetCause(replacement.get(), PyException_GetCause(old));
  PyErr_SetRaisedException(replacement.release());
  return false;
}

}  // namespace glimor
