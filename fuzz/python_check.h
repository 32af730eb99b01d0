// The interpreter side of the harnesses that judge each input in Python
// (through_python, through_dumps): an embedded CPython that imports the
// fuzz build of glimor (instrumented, so its coverage steers the fuzzer)
// and one check function from this folder, which judges outcomes with
// tests/outcomes.py or tests/dumps_model.py, as the test suite does. A
// failed check prints its traceback and aborts, which libFuzzer records
// as a crash with the input that caused it.
#pragma once

#include "preinitialize.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#ifndef GLIMOR_MODULE_DIR
#error "build with -DGLIMOR_MODULE_DIR=<folder holding the fuzz build of glimor>"
#endif
#ifndef GLIMOR_FUZZ_DIR
#error "build with -DGLIMOR_FUZZ_DIR=<folder holding the checks>"
#endif
#ifndef GLIMOR_TESTS_DIR
#error "build with -DGLIMOR_TESTS_DIR=<folder holding outcomes.py>"
#endif

namespace python_check {

[[noreturn]] inline void die(const char* harness, const char* what) {
  std::fprintf(stderr, "%s: %s\n", harness, what);
  if (PyErr_Occurred()) PyErr_Print();
  std::fflush(stderr);
  std::abort();
}

inline bool prepend_path(PyObject* path, const char* dir) {
  PyObject* entry = PyUnicode_FromString(dir);
  if (!entry) return false;
  int rc = PyList_Insert(path, 0, entry);
  Py_DECREF(entry);
  return rc == 0;
}

// Starts the interpreter and returns module.check (a new reference).
inline PyObject* start(const char* harness, const char* module) {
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
    die(harness, "cannot set sys.path");
  PyObject* checks = PyImport_ImportModule(module);
  if (!checks) die(harness, "cannot import the checks");
  PyObject* check = PyObject_GetAttrString(checks, "check");
  Py_DECREF(checks);
  if (!check) die(harness, "the checks have no check()");
  return check;
}

// Hands the input to check as bytes; aborts when it raises.
inline void run(const char* harness, PyObject* check, const std::uint8_t* data, std::size_t size) {
  PyObject* bytes = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(data), static_cast<Py_ssize_t>(size));
  if (!bytes) die(harness, "cannot make the input bytes");
  PyObject* result = PyObject_CallOneArg(check, bytes);
  Py_DECREF(bytes);
  if (!result) die(harness, "check failed for this input");
  Py_DECREF(result);
}

}  // namespace python_check
