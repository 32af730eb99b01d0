// The serializer reads the digit count and the sign of wide ints in place
// (ser/int_layout.h). Here the interpreter's own private accessors write
// the tags of ints of every sign and several sizes, and ours must read back
// what the interpreter's readers do.
#define Py_BUILD_CORE 1
#include <Python.h>
// The private headers are not written for -Wextra.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <internal/pycore_long.h>
#pragma GCC diagnostic pop

#include "ser/int_layout.h"

#include <cstdio>

namespace layout = glimor::ser::int_layout;

static_assert(layout::kNegative == SIGN_NEGATIVE);
#if GLIMOR_INT_DIGITS
static_assert(sizeof(digit) == 4, "30-bit digits are read as 32-bit words");
#endif

int main() {
  union {
    PyLongObject object;
    unsigned char room[sizeof(PyLongObject) + 4 * sizeof(digit)];
  } storage{};
  PyLongObject* l = &storage.object;
  // The interpreter's readers check, where assertions are on, that the
  // object is an int: a type that says so is all they look at.
  PyTypeObject int_type{};
  int_type.tp_flags = Py_TPFLAGS_LONG_SUBCLASS;
  Py_SET_TYPE(reinterpret_cast<PyObject*>(l), &int_type);
  const Py_ssize_t counts[] = {2, 3, 4, 1000, Py_ssize_t{1} << 28};
  int failures = 0;
  for (int sign : {-1, 1}) {
    for (Py_ssize_t count : counts) {
      _PyLong_SetSignAndDigitCount(l, sign, count);
      if (layout::digit_count(l) != static_cast<std::uintptr_t>(_PyLong_DigitCount(l)) ||
          layout::is_negative(l) != _PyLong_IsNegative(l) || layout::is_negative(l) != (sign < 0)) {
        ++failures;
        std::printf("sign %d, %zd digits: read %zu digits, negative %d\n", sign, count,
                    static_cast<std::size_t>(layout::digit_count(l)), layout::is_negative(l));
      }
    }
  }
  std::printf("int layout: %s\n", failures ? "differs" : "matches");
  return failures != 0;
}
