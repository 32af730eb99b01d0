// Every harness starts an interpreter whose every allocation goes through
// plain malloc, so that ASan sees the heap of the engine, of the module and
// of the objects it builds, which the interpreter's own arenas would hide.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdlib>

inline void preinitialize_with_malloc() {
  PyPreConfig pre;
  PyPreConfig_InitIsolatedConfig(&pre);
  pre.allocator = PYMEM_ALLOCATOR_MALLOC;
  if (PyStatus_Exception(Py_PreInitialize(&pre))) std::abort();
}
