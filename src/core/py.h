// Owning references and exception plumbing shared by every part of the module.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>

namespace glimor {

// An owned reference: the handle releases it when it goes out of scope, so an
// early return can never leak. Construction from a raw pointer steals it.
class Ref {
 public:
  Ref() noexcept = default;  // GCOVR_EXCL_LINE: the compiler stores the null in place, never calling this
  explicit Ref(PyObject* owned) noexcept : p_(owned) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      PyObject* old = p_;
      p_ = other.p_;
      other.p_ = nullptr;
      Py_XDECREF(old);
    }
    return *this;
  }
  ~Ref() { Py_XDECREF(p_); }

  // A new owned reference to a borrowed object.
  static Ref borrow(PyObject* borrowed) noexcept {
    Py_XINCREF(borrowed);
    return Ref(borrowed);
  }

  PyObject* get() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // Hands the reference to the caller, who now owns it.
  PyObject* release() noexcept {
    PyObject* p = p_;
    p_ = nullptr;
    return p;
  }
  void reset(PyObject* owned = nullptr) noexcept {
    PyObject* old = p_;
    p_ = owned;
    Py_XDECREF(old);
  }

 private:
  PyObject* p_ = nullptr;
};

// Moves the raised exception out of the error indicator and returns it (a new
// reference). An interpreter call that failed without setting an exception is
// reported as the SystemError the interpreter itself uses for that case.
PyObject* take_exception() noexcept;

// The characters of a str made by PyUnicode_New(n, 127): a compact ASCII
// str keeps them right after its head, so this skips the kind and layout
// tests of PyUnicode_1BYTE_DATA, which show on the smallest calls.
inline char* ascii_data(PyObject* ascii_str) noexcept {
  return reinterpret_cast<char*>(reinterpret_cast<PyASCIIObject*>(ascii_str) + 1);
}

// Raises an exception value that was taken earlier; steals the reference.
// Always returns NULL so that entry points can `return raise(exc);`.
inline PyObject* raise(PyObject* exception) noexcept {
  PyErr_SetRaisedException(exception);
  return nullptr;
}

// A new, unraised exception of `type` whose only argument is the str `message`.
PyObject* new_exception(PyObject* type, const char* message) noexcept;

// str(object) for an error message. An object whose __str__ raises must not
// turn the error it is named in into an error about the message, so that
// exception is reported as unraisable and the text falls back to naming the
// object's type: "<unprintable T object>", or "<unprintable object>" when
// even that name cannot be had. Null only when memory runs out.
PyObject* text_for_message(PyObject* object) noexcept;

// Interned method names, created once with the module.
struct Names {
  PyObject* read;
  PyObject* write;
  PyObject* add_note;
};
extern Names names;

}  // namespace glimor
