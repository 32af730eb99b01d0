// Which of the interpreter's private layouts and functions this build uses.
//
// Each is used only on the interpreters whose own headers a native test has
// checked it against (tests/native/dict_layout, int_layout and str_layout
// compile and run for every version listed here; the leak check runs each
// version's debug interpreter, whose allocator hooks abort on a block freed
// through another allocator than the one it came from). Anywhere else (a version not
// yet checked, a free-threaded build, where these layouts differ or need
// atomics) the module takes the public API instead, and so does a build
// with GLIMOR_PUBLIC_API_ONLY, which is how the tests reach those paths.
// HACKING.md has the table of what is read and what replaces it.
#pragma once

#include "core/py.h"

#if !defined(GLIMOR_PUBLIC_API_ONLY) && !defined(Py_GIL_DISABLED) && PY_VERSION_HEX >= 0x030D0000 && \
    PY_VERSION_HEX < 0x03100000
#define GLIMOR_CHECKED_INTERPRETER 1
#else
#define GLIMOR_CHECKED_INTERPRETER 0
#endif

// A dict's entries read in place (ser/dict_entries.h), confirmed again when
// the module starts.
#define GLIMOR_DICT_ENTRIES GLIMOR_CHECKED_INTERPRETER

// Dicts made with _PyDict_FromItems, which the interpreter exports but
// declares only in its internal headers (de/py_value_builder.h).
#define GLIMOR_DICT_FROM_ITEMS GLIMOR_CHECKED_INTERPRETER

// A new list given an item array from PyMem_Malloc, which list_dealloc
// frees (de/py_value_builder.h).
#define GLIMOR_LIST_ADOPTS_ITEMS GLIMOR_CHECKED_INTERPRETER

// A new str given the hash the interpreter computed for the same text
// earlier (de/py_value_builder.h, de/key_hashes.h).
#define GLIMOR_STR_HASH_SET GLIMOR_CHECKED_INTERPRETER

// A non-ASCII str's UTF-8 form, when the interpreter has already made one,
// read from the str's header to be copied (ser/str_layout.h).
#define GLIMOR_STR_UTF8_FORM GLIMOR_CHECKED_INTERPRETER

// An int's digit count, sign and 30-bit digits read in place
// (ser/int_layout.h).
#if GLIMOR_CHECKED_INTERPRETER && PyLong_SHIFT == 30
#define GLIMOR_INT_DIGITS 1
#else
#define GLIMOR_INT_DIGITS 0
#endif

#if GLIMOR_DICT_FROM_ITEMS
// A dict made from `length` keys and values read at the given strides, each
// taken as a new reference, presized for them all, and with the compact
// table of str keys when every key is an exact str (which a presized
// PyDict_New-and-insert never gets). Null with the exception set.
extern "C" PyObject* _PyDict_FromItems(PyObject* const* keys, Py_ssize_t keys_offset, PyObject* const* values,
                                       Py_ssize_t values_offset, Py_ssize_t length);
#endif
