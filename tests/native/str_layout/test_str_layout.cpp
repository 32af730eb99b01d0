// The serializer copies the UTF-8 form a str already holds, read from the
// str's header (ser/str_layout.h), and must never see one where the
// interpreter has made none. Here the interpreter makes the forms of strs
// of each kind, compact and not, and the reader must find none before and
// exactly the interpreter's own pointer and length after; a build that
// does not read the header must find none at all.
#include "ser/str_layout.h"

#include <cstdio>

namespace {

int failures = 0;

void check(const char* name, PyObject* s) {
  if (!s) {
    PyErr_Print();
    std::printf("%s: not made\n", name);
    ++failures;
    return;
  }
  std::size_t length = 0;
  if (glimor::ser::existing_utf8(s, &length)) {
    std::printf("%s: a UTF-8 form found before one was made\n", name);
    ++failures;
  }
  Py_ssize_t made_length;
  const char* made = PyUnicode_AsUTF8AndSize(s, &made_length);
  const char* found = glimor::ser::existing_utf8(s, &length);
  const char* expected = GLIMOR_STR_UTF8_FORM ? made : nullptr;
  if (found != expected || (found && length != static_cast<std::size_t>(made_length))) {
    std::printf("%s: found %p (%zu bytes), expected %p (%zd bytes)\n", name, static_cast<const void*>(found), length,
                static_cast<const void*>(expected), made_length);
    ++failures;
  }
  Py_DECREF(s);
}

}  // namespace

int main() {
  Py_InitializeEx(0);
  const Py_UCS2 two[] = {0x20ac, 'a', 0x2028};
  const Py_UCS4 four[] = {'"', 0x1f600, 0xe9};
  check("one-byte units", PyUnicode_FromString("caf\xc3\xa9"));
  check("two-byte units", PyUnicode_FromKindAndData(PyUnicode_2BYTE_KIND, two, 3));
  check("four-byte units", PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, four, 3));
  // An instance of a str subclass keeps its characters apart from its
  // header, and is the one kind of str that is not compact.
  PyObject* globals = PyDict_New();
  PyObject* ran = PyRun_String("class S(str): pass\nv = S('\\u00e9t\\u00e9 \\u6625')", Py_file_input, globals, globals);
  Py_XDECREF(ran);
  PyObject* subclass_instance = PyDict_GetItemString(globals, "v");
  if (subclass_instance && PyUnicode_IS_COMPACT(subclass_instance)) {
    std::printf("the str subclass instance is compact\n");
    ++failures;
  }
  Py_XINCREF(subclass_instance);
  check("str subclass", subclass_instance);
  Py_DECREF(globals);
  if (Py_FinalizeEx() < 0) ++failures;
  std::printf("str layout: %s\n", failures ? "differs" : GLIMOR_STR_UTF8_FORM ? "matches" : "not read on this build");
  return failures != 0;
}
