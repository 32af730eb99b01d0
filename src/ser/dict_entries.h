// Stepping through a dict's entries, as PyDict_Next does, without a call per
// entry.
//
// PyDict_Next costs some forty instructions an entry, a sixth of a whole
// dumps of dict-heavy data. For the common combined table, the entries are a
// plain array that PyDict_Next walks skipping the deleted ones; reading that
// array in place yields the same entries in the same order with the same
// cursor. The layout belongs to the interpreter, so it is mirrored here only
// for the builds core/private_layouts.h names (each checked against that
// interpreter's own header by a native test), and checked again when the
// module starts: if a running interpreter disagrees, every dict goes through
// PyDict_Next. Split tables (instance dictionaries) always do.
#pragma once

#include "core/private_layouts.h"
#include "core/py.h"

#include <cstddef>
#include <cstdint>

namespace glimor::ser {

namespace dict_layout {

// The head of the interpreter's keys object; the hash index of
// 2^log2_index_bytes bytes follows it, and the entries follow the index.
struct Keys {
  Py_ssize_t refcnt;
  std::uint8_t log2_size;
  std::uint8_t log2_index_bytes;
  std::uint8_t kind;  // 0: any keys, hash kept; otherwise str keys only
  std::uint32_t version;
  Py_ssize_t usable;
  Py_ssize_t nentries;
};

struct GeneralEntry {
  Py_hash_t hash;
  PyObject* key;
  PyObject* value;  // null once deleted
};

struct StrEntry {
  PyObject* key;
  PyObject* value;  // null once deleted
};

// Whether the running interpreter was found to lay dicts out as above; set
// once while the module is created, before any dumps can run.
inline bool confirmed = false;

// Where the entries of `keys` start: after its head and its hash index.
template <class Entry>
[[gnu::always_inline]] inline const Entry* entries_of(const Keys* keys) noexcept {
  return reinterpret_cast<const Entry*>(reinterpret_cast<const char*>(keys) + sizeof(Keys) +
                                        (std::size_t{1} << keys->log2_index_bytes));
}

// The live entry at or after *position among the n entries, as PyDict_Next
// finds it: deleted entries have no value.
template <class Entry>
[[gnu::always_inline]] inline bool next_in(const Entry* entries, Py_ssize_t n, Py_ssize_t* position, PyObject** key,
                                           PyObject** value) noexcept {
  Py_ssize_t i = *position;
  while (i < n && entries[i].value == nullptr) ++i;
  if (i >= n) return false;
  *key = entries[i].key;
  *value = entries[i].value;
  *position = i + 1;
  return true;
}

}  // namespace dict_layout

// PyDict_Next: the next entry at or after *position, its key and value
// borrowed, and the cursor moved past it; false at the end.
[[gnu::always_inline]] inline bool next_dict_entry(PyObject* dict, Py_ssize_t* position, PyObject** key,
                                                   PyObject** value) noexcept {
#if GLIMOR_DICT_ENTRIES
  const auto* d = reinterpret_cast<const PyDictObject*>(dict);
  if (dict_layout::confirmed && d->ma_values == nullptr) [[likely]] {
    using namespace dict_layout;
    const auto* keys = reinterpret_cast<const Keys*>(d->ma_keys);
    return keys->kind != 0 ? next_in(entries_of<StrEntry>(keys), keys->nentries, position, key, value)
                           : next_in(entries_of<GeneralEntry>(keys), keys->nentries, position, key, value);
  }
#endif
  return PyDict_Next(dict, position, key, value) != 0;
}

// For a loop over one dict that runs no Python code (the walk finds it again
// each time it comes back from an item that may have run some): where the
// entries of its table start when it is a combined table with str keys only
// (the common case), null otherwise. They stay where they are while the
// dict's ma_keys is `keys`, which each step checks all the same.
struct StrTable {
  const void* keys = nullptr;
  const dict_layout::StrEntry* entries = nullptr;
};

inline StrTable str_table(PyObject* dict) noexcept {
#if GLIMOR_DICT_ENTRIES
  const auto* d = reinterpret_cast<const PyDictObject*>(dict);
  if (dict_layout::confirmed && d->ma_values == nullptr) {
    const auto* keys = reinterpret_cast<const dict_layout::Keys*>(d->ma_keys);
    if (keys->kind != 0) return {keys, dict_layout::entries_of<dict_layout::StrEntry>(keys)};
  }
#endif
  (void)dict;
  return {};
}

// next_dict_entry, through the table found by str_table while it is still
// the dict's.
[[gnu::always_inline]] inline bool next_table_entry(PyObject* dict, const StrTable& table, Py_ssize_t* position,
                                                    PyObject** key, PyObject** value) noexcept {
#if GLIMOR_DICT_ENTRIES
  if (table.entries && reinterpret_cast<const PyDictObject*>(dict)->ma_keys == table.keys) [[likely]]
    return dict_layout::next_in(table.entries, static_cast<const dict_layout::Keys*>(table.keys)->nentries, position,
                                key, value);
#endif
  (void)table;
  return next_dict_entry(dict, position, key, value);
}

// Compares next_dict_entry with PyDict_Next on dicts of both table kinds,
// with deleted entries among them, and sets dict_layout::confirmed when they
// agree. False with an exception set only when memory runs out.
bool confirm_dict_layout() noexcept;

}  // namespace glimor::ser
