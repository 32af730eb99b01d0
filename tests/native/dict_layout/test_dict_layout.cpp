// The serializer reads dict entries through its own copy of the
// interpreter's table layout, and the parser makes dicts with
// _PyDict_FromItems, which the module declares itself (core/py.h). This
// test compiles only if that copy and that declaration match the
// interpreter's private header they were taken from; running it has
// nothing left to check.
#define Py_BUILD_CORE 1
#include <Python.h>
// The private headers are not written for -Wextra.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <internal/pycore_dict.h>
#pragma GCC diagnostic pop

#include "ser/dict_entries.h"

#include <cstddef>
#include <cstdio>
#include <type_traits>

static_assert(std::is_same_v<decltype(&_PyDict_FromItems),
                             PyObject* (*)(PyObject* const*, Py_ssize_t, PyObject* const*, Py_ssize_t, Py_ssize_t)>);

#if GLIMOR_DICT_ENTRIES
namespace layout = glimor::ser::dict_layout;

#define SAME_FIELD(ours, theirs, field, their_field)                             \
  static_assert(offsetof(ours, field) == offsetof(theirs, their_field), #field); \
  static_assert(sizeof(ours::field) == sizeof(theirs::their_field), #field)

SAME_FIELD(layout::Keys, PyDictKeysObject, refcnt, dk_refcnt);
SAME_FIELD(layout::Keys, PyDictKeysObject, log2_size, dk_log2_size);
SAME_FIELD(layout::Keys, PyDictKeysObject, log2_index_bytes, dk_log2_index_bytes);
SAME_FIELD(layout::Keys, PyDictKeysObject, kind, dk_kind);
SAME_FIELD(layout::Keys, PyDictKeysObject, version, dk_version);
SAME_FIELD(layout::Keys, PyDictKeysObject, usable, dk_usable);
SAME_FIELD(layout::Keys, PyDictKeysObject, nentries, dk_nentries);
static_assert(sizeof(layout::Keys) == offsetof(PyDictKeysObject, dk_indices), "the index follows the head");

SAME_FIELD(layout::GeneralEntry, PyDictKeyEntry, hash, me_hash);
SAME_FIELD(layout::GeneralEntry, PyDictKeyEntry, key, me_key);
SAME_FIELD(layout::GeneralEntry, PyDictKeyEntry, value, me_value);
static_assert(sizeof(layout::GeneralEntry) == sizeof(PyDictKeyEntry));

SAME_FIELD(layout::StrEntry, PyDictUnicodeEntry, key, me_key);
SAME_FIELD(layout::StrEntry, PyDictUnicodeEntry, value, me_value);
static_assert(sizeof(layout::StrEntry) == sizeof(PyDictUnicodeEntry));

static_assert(DICT_KEYS_GENERAL == 0, "kind 0 is the table that keeps hashes");
#endif

int main() {
  std::printf("dict layout %s\n", GLIMOR_DICT_ENTRIES ? "matches" : "not read on this build");
  return 0;
}
