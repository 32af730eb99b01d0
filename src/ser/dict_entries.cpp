// The start-up check of the dict layout that next_dict_entry reads.
#include "ser/dict_entries.h"

#include <initializer_list>

namespace glimor::ser {

namespace {

#if GLIMOR_DICT_ENTRIES

constexpr int kEntries = 200;  // enough for two-byte hash indices

// A dict of kEntries entries with str keys (str_keys) or int keys, the
// entries at 3 and 7 deleted again, so that the table has holes.
Ref make_sample(bool str_keys) noexcept {
  Ref d(PyDict_New());
  if (!d) return d;
  for (int i = 0; i < kEntries; ++i) {
    Ref key(str_keys ? PyUnicode_FromFormat("k%d", i) : PyLong_FromLong(i));
    Ref value(PyLong_FromLong(i));
    if (!key || !value || PyDict_SetItem(d.get(), key.get(), value.get()) < 0) return Ref();
  }
  for (int i : {3, 7}) {
    Ref key(str_keys ? PyUnicode_FromFormat("k%d", i) : PyLong_FromLong(i));
    if (!key || PyDict_DelItem(d.get(), key.get()) < 0) return Ref();
  }
  return d;
}

// Whether the head of d's keys object reads as the mirror says it should
// for a sample made by make_sample; checked before any entry is read, so a
// layout that differs is never followed to a wrong address.
bool head_as_expected(PyObject* d, bool str_keys) noexcept {
  const auto* dict = reinterpret_cast<const PyDictObject*>(d);
  if (dict->ma_values != nullptr || PyDict_GET_SIZE(d) != kEntries - 2) return false;
  const auto* keys = reinterpret_cast<const dict_layout::Keys*>(dict->ma_keys);
  const unsigned log2_size = keys->log2_size;
  // One byte per index up to 2^7 slots, two up to 2^15: 2^9 slots for 200.
  const unsigned index_width_log2 = log2_size < 8 ? 0 : log2_size < 16 ? 1 : 2;
  return keys->refcnt == 1 && log2_size >= 8 && log2_size <= 10 &&
         keys->log2_index_bytes == log2_size + index_width_log2 && (keys->kind != 0) == str_keys &&
         keys->nentries == kEntries && keys->usable >= 0 && keys->usable < (Py_ssize_t{1} << log2_size);
}

bool walks_agree(PyObject* d) noexcept {
  Py_ssize_t ours = 0, theirs = 0;
  for (;;) {
    PyObject *key = nullptr, *value = nullptr, *their_key = nullptr, *their_value = nullptr;
    const bool more = next_dict_entry(d, &ours, &key, &value);
    const bool their_more = PyDict_Next(d, &theirs, &their_key, &their_value) != 0;
    if (more != their_more) return false;
    if (!more) return true;
    if (ours != theirs || key != their_key || value != their_value) return false;
  }
}

#endif

}  // namespace

bool confirm_dict_layout() noexcept {
#if GLIMOR_DICT_ENTRIES
  dict_layout::confirmed = false;
  for (bool str_keys : {true, false}) {
    Ref sample = make_sample(str_keys);
    if (!sample) return false;
    if (!head_as_expected(sample.get(), str_keys)) return true;
  }
  for (bool str_keys : {true, false}) {
    Ref sample = make_sample(str_keys);
    if (!sample) return false;
    dict_layout::confirmed = true;
    const bool agree = walks_agree(sample.get());
    dict_layout::confirmed = agree;
    if (!agree) return true;
  }
#endif
  return true;
}

}  // namespace glimor::ser
