// libFuzzer harness through the interpreter: embeds CPython, imports the
// fuzz build of glimor (instrumented, so its coverage steers the fuzzer) and
// hands every input to fuzz/input_checks.py, whose check() says what glimor
// must do with it; it judges outcomes with tests/outcomes.py, as the test
// suite does. A failed check prints its traceback and aborts, which
// libFuzzer records as a crash with the input that caused it.
#include "preinitialize.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#ifndef GLIMOR_MODULE_DIR
#error "build with -DGLIMOR_MODULE_DIR=<folder holding the fuzz build of glimor>"
#endif
#ifndef GLIMOR_FUZZ_DIR
#error "build with -DGLIMOR_FUZZ_DIR=<folder holding input_checks.py>"
#endif
#ifndef GLIMOR_TESTS_DIR
#error "build with -DGLIMOR_TESTS_DIR=<folder holding outcomes.py>"
#endif

namespace {

PyObject* check = nullptr;

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "through_python: %s\n", what);
  if (PyErr_Occurred()) PyErr_Print();
  std::fflush(stderr);
  std::abort();
}

bool prepend_path(PyObject* path, const char* dir) {
  PyObject* entry = PyUnicode_FromString(dir);
  if (!entry) return false;
  int rc = PyList_Insert(path, 0, entry);
  Py_DECREF(entry);
  return rc == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  preinitialize_with_malloc();

  PyConfig config;
  PyConfig_InitIsolatedConfig(&config);
  config.install_signal_handlers = 0;  // libFuzzer owns SIGINT and friends
  config.write_bytecode = 0;           // no __pycache__ in the source tree
  PyStatus status = Py_InitializeFromConfig(&config);
  PyConfig_Clear(&config);
  if (PyStatus_Exception(status)) std::abort();

  PyObject* path = PySys_GetObject("path");  // borrowed
  if (!path || !prepend_path(path, GLIMOR_TESTS_DIR) || !prepend_path(path, GLIMOR_FUZZ_DIR) ||
      !prepend_path(path, GLIMOR_MODULE_DIR))
    die("cannot set sys.path");
  PyObject* checks = PyImport_ImportModule("input_checks");
  if (!checks) die("cannot import input_checks");
  check = PyObject_GetAttrString(checks, "check");
  Py_DECREF(checks);
  if (!check) die("input_checks has no check()");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  PyObject* bytes = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(data), static_cast<Py_ssize_t>(size));
  if (!bytes) die("cannot make the input bytes");
  PyObject* result = PyObject_CallOneArg(check, bytes);
  Py_DECREF(bytes);
  if (!result) die("check failed for this input");
  Py_DECREF(result);
  return 0;
}
