// The builder that turns the engine's values into Python objects for loads,
// loadb and load, and calls object_hook on every finished object.
#pragma once

#include "core/copy.h"
#include "core/growable.h"
#include "core/private_layouts.h"
#include "core/py.h"
#include "de/builder.h"
#include "de/key_hashes.h"
#include "de/utf8.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace glimor::de {

class PyValueBuilder {
 public:
  using Value = PyObject*;
  // An open array is the run of items at the top of one item stack shared
  // by every open array, starting at this index. Arrays become a list once,
  // at the closing bracket, with the exact length: no appends and no
  // resizing of the list, and no allocation per array.
  using ListAcc = std::size_t;
  // An open object likewise collects its members, key and value after each
  // other, on the same stack; the dict is made at the closing brace with
  // room for all of them, and filled in document order, so that a repeated
  // key keeps its first position and its last value, as one store per
  // member would.
  using DictAcc = std::size_t;
  using Key = PyObject*;

  struct Frame {
    FrameKind kind;
    PyObject* key;      // Dict: the key of the member being parsed, or null
    std::size_t start;  // List, Dict: where its items begin on the stack
  };
  static constexpr std::size_t kInlineFrames = 16;

  // `object_hook` is borrowed: a function object, or null for none.
  explicit PyValueBuilder(PyObject* object_hook) noexcept : hook_(object_hook) {}
  PyValueBuilder(const PyValueBuilder&) = delete;
  PyValueBuilder& operator=(const PyValueBuilder&) = delete;

  static Frame root_frame() noexcept { return Frame{FrameKind::Root, nullptr, 0}; }
  static Frame list_frame(std::size_t start) noexcept { return Frame{FrameKind::List, nullptr, start}; }
  static Frame dict_frame(std::size_t start) noexcept { return Frame{FrameKind::Dict, nullptr, start}; }
  static FrameKind kind_of(const Frame& f) noexcept { return f.kind; }
  static std::size_t& list_of(Frame& f) noexcept { return f.start; }
  static std::size_t dict_of(Frame& f) noexcept { return f.start; }
  static void set_key(Frame& f, PyObject* key) noexcept { f.key = key; }

  PyObject* make_null() noexcept { return Py_NewRef(Py_None); }
  PyObject* make_bool(bool v) noexcept { return Py_NewRef(v ? Py_True : Py_False); }

  Status make_string(const char* s, std::size_t n, Text text, PyObject** out) noexcept {
    // ASCII text needs no decoding: the same str as the UTF-8 decoder would
    // make, without its layers. Lengths 0 and 1 go through the interpreter,
    // which shares its singletons for them.
    if (n > 1 && text == Text::Ascii) {
      PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(n), 127);
      if (!str) return Status::Failed;
      copy_bytes(ascii_data(str), s, n);
      *out = str;
      return Status::Ok;
    }
    if (n > 1 && text == Text::NonAscii) {
      PyObject* str = make_non_ascii(reinterpret_cast<const std::uint8_t*>(s), n);
      if (str) {
        *out = str;
        return Status::Ok;
      }
      if (PyErr_Occurred()) return Status::Failed;
    }
    PyObject* str = PyUnicode_FromStringAndSize(s, static_cast<Py_ssize_t>(n));
    *out = str;
    return str ? Status::Ok : Status::Failed;
  }

  // A member key: a new str like any other, whose hash comes from
  // key_hashes when its text was met before.
  Status make_key(const char* s, std::size_t n, Text text, PyObject** out) noexcept {
    if (!GLIMOR_STR_HASH_SET || text != Text::Ascii || n < 2 || n > KeyHashes::kLongest)
      return make_string(s, n, text, out);
#if GLIMOR_STR_HASH_SET
    PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(n), 127);
    if (!str) return Status::Failed;
    const KeyText t(s, n, ascii_data(str));
    const Py_hash_t known = key_hashes.find(t);
    if (known != -1) {
      _PyASCIIObject_CAST(str)->hash = known;
    } else {
      // Hashed now rather than by the dict, which then finds it stored.
      key_hashes.remember(t, PyObject_Hash(str));
    }
    *out = str;
    return Status::Ok;
#endif
  }

  Status make_integer(const char* text, std::size_t length, bool negative, Digits digits, PyObject** out) noexcept;

  Status make_float(double v, PyObject** out) noexcept {
    PyObject* f = PyFloat_FromDouble(v);
    *out = f;
    return f ? Status::Ok : Status::Failed;
  }

  std::size_t begin_list() const noexcept { return items_.size(); }

  // Takes the item, also on failure.
  Status push_item(std::size_t, PyObject* item) noexcept {
    if (items_.push(item)) return Status::Ok;
    Py_DECREF(item);
    return Status::Failed;
  }

  // Consumes the array's items, even on failure.
  Status end_list(std::size_t start, PyObject** out) noexcept {
    const std::size_t n = items_.size() - start;
#if !GLIMOR_LIST_ADOPTS_ITEMS
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(n));
    if (!list) {
      release_items(start, items_.size());
    } else {
      // The list takes over the references as they are.
      for (std::size_t i = 0; i < n; ++i) PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), items_.data()[start + i]);
      *out = list;
    }
    items_.truncate(start);
    return list ? Status::Ok : Status::Failed;
#else
    // An empty list, then the item array it would have had, made without
    // the zero fill of PyList_New(n), whose every slot is written at once.
    // The array comes from the allocator the list frees it with.
    PyObject* result = PyList_New(0);
    PyObject** array = nullptr;
    if (result && n) {
      array = static_cast<PyObject**>(PyMem_Malloc(n * sizeof(PyObject*)));
      if (!array) {
        Py_DECREF(result);
        result = PyErr_NoMemory();
      }
    }
    if (!result) {
      release_items(start, items_.size());
      items_.truncate(start);
      return Status::Failed;
    }
    if (n) {
      // The list takes over the references as they are.
      std::memcpy(array, items_.data() + start, n * sizeof(PyObject*));
      auto* list = reinterpret_cast<PyListObject*>(result);
      list->ob_item = array;
      list->allocated = static_cast<Py_ssize_t>(n);
      Py_SET_SIZE(list, static_cast<Py_ssize_t>(n));
    }
    items_.truncate(start);
    *out = result;
    return Status::Ok;
#endif
  }

  Status begin_dict(std::size_t* out) const noexcept {
    *out = items_.size();
    return Status::Ok;
  }

  // Takes the frame's key and `value`, whatever the outcome.
  Status set_member(Frame& f, PyObject* value) noexcept {
    PyObject* key = f.key;
    f.key = nullptr;
    if (!items_.reserve(2)) {
      Py_DECREF(key);
      Py_DECREF(value);
      return Status::Failed;
    }
    items_.push_unchecked(key);
    items_.push_unchecked(value);
    return Status::Ok;
  }

  // Makes the dict from the object's members, consuming them even on
  // failure. With a hook, whatever the hook returns takes the dict's place.
  Status end_dict(std::size_t start, PyObject** out) noexcept {
    PyObject* dict = dict_from_members(start);
    if (!dict) return Status::Failed;
    if (!hook_) {
      *out = dict;
      return Status::Ok;
    }
    PyObject* args[2] = {nullptr, dict};
    PyObject* result = PyObject_Vectorcall(hook_, args + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
    Py_DECREF(dict);
    *out = result;
    return result ? Status::Ok : Status::Failed;
  }

  static void release(PyObject* v) noexcept { Py_DECREF(v); }
  static void release_key(PyObject* k) noexcept { Py_DECREF(k); }
  // An object that never got a frame holds nothing yet.
  static void release_dict(std::size_t) noexcept {}

  // Releases what a failed parse left open, bottom frame first: each open
  // array's or object's items (those up to where the next open one starts),
  // then an object's pending key.
  void release_frames(Frame* frames, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
      Frame& f = frames[i];
      if (f.kind == FrameKind::Root) continue;
      std::size_t stop = items_.size();
      for (std::size_t j = i + 1; j < count; ++j) {
        if (frames[j].kind != FrameKind::Root) {
          stop = frames[j].start;
          break;
        }
      }
      release_items(f.start, stop);
      Py_XDECREF(f.key);
    }
    items_.truncate(0);
  }

 private:
  // The dict of the members from `start` to the top of the item stack,
  // which it consumes; null with the exception set.
  PyObject* dict_from_members(std::size_t start) noexcept {
    const std::size_t stop = items_.size();
    const std::size_t members = (stop - start) / 2;
    // Made from the whole run of members at once, the dict is sized for all
    // of them and, its keys being exact strs, gets the table kind that keeps
    // no hashes beside them: 8 bytes an entry less than a presized dict that
    // is filled one member at a time. The dict takes references of its own.
    PyObject* const* const run = items_.data() + start;
#if GLIMOR_DICT_FROM_ITEMS
    PyObject* dict = _PyDict_FromItems(run, 2, run + 1, 2, static_cast<Py_ssize_t>(members));
#else
    PyObject* dict = dict_grown_from(run, members);
#endif
    release_items(start, stop);
    items_.truncate(start);
    if (!dict) return nullptr;
    // The dict was sized for every member; when most of them repeated a
    // key, that table would outweigh what the dict holds many times over,
    // which hostile input could use to make a small document keep much
    // memory. Built again one entry at a time, it is the size of a dict
    // that was grown member by member.
    if (2 * static_cast<std::size_t>(PyDict_GET_SIZE(dict)) < members) [[unlikely]]
      return compacted(dict);
    return dict;
  }

  // A dict of the `members` key-value pairs at run, inserted in order so
  // that a repeated key keeps its last value; takes references of its own.
  // Null with the exception set.
  [[maybe_unused]] static PyObject* dict_grown_from(PyObject* const* run, std::size_t members) noexcept {
    Ref dict(PyDict_New());
    if (!dict) return nullptr;
    for (std::size_t i = 0; i < members; ++i) {
      if (PyDict_SetItem(dict.get(), run[2 * i], run[2 * i + 1]) < 0) return nullptr;
    }
    return dict.release();
  }

  // A new dict with the entries of `dict` in its order, grown from empty;
  // takes `dict`. Null with the exception set.
  [[gnu::cold, gnu::noinline]] static PyObject* compacted(PyObject* dict) noexcept {
    Ref old(dict);
    Ref fresh(PyDict_New());
    if (!fresh) return nullptr;
    Py_ssize_t position = 0;
    PyObject *key, *value;
    while (PyDict_Next(old.get(), &position, &key, &value)) {
      if (PyDict_SetItem(fresh.get(), key, value) < 0) return nullptr;
    }
    return fresh.release();
  }

  // The str of the n bytes of non-ASCII text at s, made at its final kind
  // and filled in one pass, where the interpreter's decoder starts narrow
  // and copies what it has again at each wider character it meets. Null
  // without an exception for ill-formed text or a single character: the
  // interpreter then raises its own UnicodeDecodeError, or hands out the
  // str it shares.
  static PyObject* make_non_ascii(const std::uint8_t* s, std::size_t n) noexcept {
    const Utf8Shape shape = utf8_shape(s, n);
    if (shape.characters < 2) return nullptr;
    PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(shape.characters), shape.max_char);
    if (!str) return nullptr;
    void* const data = PyUnicode_DATA(str);
    bool ok;
    switch (PyUnicode_KIND(str)) {
      case PyUnicode_1BYTE_KIND: ok = decode_utf8(s, n, static_cast<Py_UCS1*>(data)); break;
      case PyUnicode_2BYTE_KIND:
        ok = shape.mixed ? decode_mixed_utf8(s, n, static_cast<Py_UCS2*>(data))
                         : decode_utf8(s, n, static_cast<Py_UCS2*>(data));
        break;
      default:
        ok = shape.mixed ? decode_mixed_utf8(s, n, static_cast<Py_UCS4*>(data))
                         : decode_utf8(s, n, static_cast<Py_UCS4*>(data));
        break;
    }
    if (ok) [[likely]]
      return str;
    Py_DECREF(str);
    return nullptr;
  }

  void release_items(std::size_t from, std::size_t to) noexcept {
    for (std::size_t i = from; i < to; ++i) Py_DECREF(items_[i]);
  }

  PyObject* hook_;
  // Room for a small document's items where the builder lives, on the C
  // stack of the call.
  Growable<PyObject*, 128, 64> items_;
};

inline Status PyValueBuilder::make_integer(const char* text, std::size_t length, bool negative, Digits summed,
                                           PyObject** out) noexcept {
  // Up to 19 digits the scan's sum is the value: below 10^19 < 2^64, and a
  // negative one of magnitude up to 2^63 is a long long (a long is 32 bits
  // on 32-bit targets and on 64-bit Windows).
  if (summed.exact) {
    PyObject* r;
    if (!negative) {
      r = PyLong_FromUnsignedLongLong(summed.magnitude);
    } else if (summed.magnitude <= (std::uint64_t{1} << 63)) {
      r = PyLong_FromLongLong(static_cast<long long>(0 - summed.magnitude));
    } else {
      goto big;
    }
    *out = r;
    return r ? Status::Ok : Status::Failed;
  }
  // Past 19 digits only a positive number of 20 digits up to 2^64 - 1 fits
  // a machine word.
  if (!negative) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < length; ++i) {
      if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, static_cast<unsigned>(text[i] - '0'), &v))
        goto big;
    }
    PyObject* r = PyLong_FromUnsignedLongLong(v);
    *out = r;
    return r ? Status::Ok : Status::Failed;
  }
big:
  // Beyond 64 bits the interpreter converts the text, which also applies its
  // limit on the number of digits.
  char* buffer = static_cast<char*>(PyMem_Malloc(length + 1));
  if (!buffer) {
    PyErr_NoMemory();
    return Status::Failed;
  }
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  PyObject* result = PyLong_FromString(buffer, nullptr, 10);
  PyMem_Free(buffer);
  *out = result;
  return result ? Status::Ok : Status::Failed;
}

}  // namespace glimor::de
