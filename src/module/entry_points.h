// The six functions as the interpreter calls them (METH_FASTCALL | METH_KEYWORDS).
#pragma once

#include "core/py.h"

namespace glimor {

// Keyword values follow the positional ones in args, in the order of the names in kwnames, which
// is null without keywords. The result is a new reference, or null with an exception raised.
PyObject* py_loads(PyObject* module, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept;
PyObject* py_loadb(PyObject* module, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept;
PyObject* py_load(PyObject* module, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept;
PyObject* py_dumps(PyObject* module, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept;
PyObject* py_dumpb(PyObject* module, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept;
// Success returns None, not the text.
PyObject* py_dump(PyObject* module, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept;

}  // namespace glimor
