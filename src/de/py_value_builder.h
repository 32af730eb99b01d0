// The builder that turns the engine's values into Python objects for loads,
// loadb and load, and calls object_hook on every finished object.
#pragma once

#include "de/builder.h"
#include "module/py.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace glimor::de {

// The items of an open array. Arrays become a list once, at the closing
// bracket, with the exact length: no appends and no resizing of the list.
struct ItemVector {
  PyObject** items;
  std::size_t size;
  std::size_t capacity;
};

inline bool is_ascii(const char* s, std::size_t n) noexcept {
  std::uint64_t acc = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s + i, 8);
    acc |= w;
  }
  for (; i < n; ++i) acc |= static_cast<unsigned char>(s[i]);
  return (acc & 0x8080808080808080ULL) == 0;
}

class PyValueBuilder {
 public:
  using Value = PyObject*;
  using ListAcc = ItemVector;
  using DictAcc = PyObject*;
  using Key = PyObject*;

  struct Frame {
    FrameKind kind;
    PyObject* key;  // Dict: the key of the member being parsed, or null
    union {
      ItemVector list;
      PyObject* dict;
    };
  };
  static constexpr std::size_t kFirstStackCapacity = 4;

  // `object_hook` is borrowed: a function object, or null for none.
  explicit PyValueBuilder(PyObject* object_hook) noexcept : hook_(object_hook) {}

  static Frame root_frame() noexcept {
    Frame f;
    f.kind = FrameKind::Root;
    f.key = nullptr;
    f.dict = nullptr;
    return f;
  }
  static Frame list_frame(ItemVector list) noexcept {
    Frame f;
    f.kind = FrameKind::List;
    f.key = nullptr;
    f.list = list;
    return f;
  }
  static Frame dict_frame(PyObject* dict) noexcept {
    Frame f;
    f.kind = FrameKind::Dict;
    f.key = nullptr;
    f.dict = dict;
    return f;
  }
  static FrameKind kind_of(const Frame& f) noexcept { return f.kind; }
  static ItemVector& list_of(Frame& f) noexcept { return f.list; }
  static PyObject* dict_of(Frame& f) noexcept { return f.dict; }
  static void set_key(Frame& f, PyObject* key) noexcept { f.key = key; }

  PyObject* make_null() noexcept { return Py_NewRef(Py_None); }
  PyObject* make_bool(bool v) noexcept { return Py_NewRef(v ? Py_True : Py_False); }

  Status make_string(const char* s, std::size_t n, Text text, PyObject** out) noexcept {
    // ASCII text needs no decoding: the same str as the UTF-8 decoder would
    // make, without its layers. Lengths 0 and 1 go through the interpreter,
    // which shares its singletons for them.
    if (n > 1 && text != Text::NonAscii && (text == Text::Ascii || is_ascii(s, n))) {
      PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(n), 127);
      if (!str) return Status::Failed;
      std::memcpy(PyUnicode_1BYTE_DATA(str), s, n);
      *out = str;
      return Status::Ok;
    }
    PyObject* str = PyUnicode_FromStringAndSize(s, static_cast<Py_ssize_t>(n));
    *out = str;
    return str ? Status::Ok : Status::Failed;
  }

  Status make_integer(const char* text, std::size_t length, bool negative, PyObject** out) noexcept;

  Status make_float(double v, PyObject** out) noexcept {
    PyObject* f = PyFloat_FromDouble(v);
    *out = f;
    return f ? Status::Ok : Status::Failed;
  }

  static ItemVector begin_list() noexcept { return ItemVector{nullptr, 0, 0}; }

  static Status push_item(ItemVector& list, PyObject* item) noexcept {
    if (list.size == list.capacity) {
      std::size_t want = list.capacity * 2 > 4 ? list.capacity * 2 : 4;
      auto** grown = static_cast<PyObject**>(PyMem_Realloc(list.items, want * sizeof(PyObject*)));
      if (!grown) {
        Py_DECREF(item);
        PyErr_NoMemory();
        return Status::Failed;
      }
      list.items = grown;
      list.capacity = want;
    }
    list.items[list.size++] = item;
    return Status::Ok;
  }

  // Consumes the vector, even on failure.
  static Status end_list(ItemVector& list, PyObject** out) noexcept {
    PyObject* result = PyList_New(static_cast<Py_ssize_t>(list.size));
    if (!result) {
      release_items(list);
      return Status::Failed;
    }
    if (list.size) {
      // The list takes over the references as they are.
      std::memcpy(reinterpret_cast<PyListObject*>(result)->ob_item, list.items, list.size * sizeof(PyObject*));
    }
    PyMem_Free(list.items);
    list = ItemVector{nullptr, 0, 0};
    *out = result;
    return Status::Ok;
  }

  static Status begin_dict(PyObject** out) noexcept {
    *out = PyDict_New();
    return *out ? Status::Ok : Status::Failed;
  }

  // Stores the frame's key and `value` in its dict; both references are
  // consumed whatever the outcome (the dict holds its own on success).
  static Status set_member(Frame& f, PyObject* value) noexcept {
    int rc = PyDict_SetItem(f.dict, f.key, value);
    Py_DECREF(f.key);
    f.key = nullptr;
    Py_DECREF(value);
    return rc == 0 ? Status::Ok : Status::Failed;
  }

  // Consumes the dict. With a hook, whatever the hook returns takes the
  // dict's place.
  Status end_dict(PyObject* dict, PyObject** out) noexcept {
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
  static void release_dict(PyObject* d) noexcept { Py_DECREF(d); }
  static void release_frame(Frame& f) noexcept {
    switch (f.kind) {
      case FrameKind::Root:
        break;
      case FrameKind::List:
        release_items(f.list);
        break;
      case FrameKind::Dict:
        Py_DECREF(f.dict);
        Py_XDECREF(f.key);
        break;
    }
  }

 private:
  static void release_items(ItemVector& list) noexcept {
    for (std::size_t i = 0; i < list.size; ++i) Py_DECREF(list.items[i]);
    PyMem_Free(list.items);
    list = ItemVector{nullptr, 0, 0};
  }

  PyObject* hook_;
};

inline Status PyValueBuilder::make_integer(const char* text, std::size_t length, bool negative,
                                           PyObject** out) noexcept {
  const char* digits = text + negative;
  std::size_t n = length - negative;
  PyObject* result = nullptr;
  if (negative) {
    // Accumulating downwards reaches -2^63, which has no positive twin.
    std::int64_t v = 0;
    if (n <= 15) {
      for (std::size_t i = 0; i < n; ++i) v = v * 10 - (digits[i] - '0');
      result = PyLong_FromLong(static_cast<long>(v));
      goto done;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (__builtin_mul_overflow(v, 10, &v) || __builtin_sub_overflow(v, digits[i] - '0', &v)) goto big;
    }
    result = PyLong_FromLongLong(v);
    goto done;
  } else {
    std::uint64_t v = 0;
    if (n <= 16) {
      for (std::size_t i = 0; i < n; ++i) v = v * 10 + static_cast<unsigned>(digits[i] - '0');
      result = PyLong_FromUnsignedLongLong(v);
      goto done;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, static_cast<unsigned>(digits[i] - '0'), &v))
        goto big;
    }
    result = PyLong_FromUnsignedLongLong(v);
    goto done;
  }
big : {
  // Beyond 64 bits the interpreter converts the text, which also applies its
  // limit on the number of digits.
  char* buffer = static_cast<char*>(PyMem_Malloc(length + 1));
  if (!buffer) {
    PyErr_NoMemory();
    return Status::Failed;
  }
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  result = PyLong_FromString(buffer, nullptr, 10);
  PyMem_Free(buffer);
}
done:
  *out = result;
  return result ? Status::Ok : Status::Failed;
}

}  // namespace glimor::de
