// The engines' calls into Python code (an object hook, a file's read or
// write), each behind a check of the room left on the thread's C stack. A
// hook that calls the module again recurses in C, a few KB a level, and
// must end in RecursionError, whatever the recursion limit, rather than
// overflow the stack.
//
// From 3.14 on the interpreter measures its stack itself, and
// Py_EnterRecursiveCall asks it. 3.13 counts nesting only, never bytes, so
// here the thread's stack bounds are read once (pthread_getattr_np) and a
// call is refused when less than kStackMargin is left, with the words the
// later interpreters use for their own refusal. Where the bounds cannot be
// read (a platform without pthread_getattr_np, a stack that grows upwards)
// 3.13 gets no check, as before.
#pragma once

#include "core/py.h"

#include <cstdint>

#if PY_VERSION_HEX < 0x030E0000 && defined(__linux__) && !defined(__hppa__)
#define GLIMOR_OWN_STACK_CHECK 1
#include <pthread.h>
#else
#define GLIMOR_OWN_STACK_CHECK 0
#endif

namespace glimor {

#if GLIMOR_OWN_STACK_CHECK
namespace stack_guard_detail {

// What a call into Python must find left. Two levels of a recursing hook
// (the hook's own frames, the module's below them, about 4 KB together)
// and the raising of the error fit many times over; the rest is for
// whatever else the hook does in C on 3.13, which nothing else bounds.
inline constexpr std::uintptr_t kStackMargin = 64 * 1024;

// This thread's stack: `low` the lowest address a frame may take (above
// the guard pages) and `top` the highest, both 0 until the first check
// reads them, and `low` 0 for good where they cannot be read.
struct Bounds {
  std::uintptr_t low;
  std::uintptr_t top;
  bool read;
};
inline thread_local Bounds bounds{0, 0, false};

// Reads this thread's bounds into `bounds`.
[[gnu::cold, gnu::noinline]] inline void read_bounds() noexcept {
  Bounds b{0, 0, true};
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* address;
    std::size_t size;
    std::size_t guard;
    if (pthread_attr_getstack(&attr, &address, &size) == 0 && pthread_attr_getguardsize(&attr, &guard) == 0) {
      b.low = reinterpret_cast<std::uintptr_t>(address) + guard;
      b.top = reinterpret_cast<std::uintptr_t>(address) + size;
    }
    pthread_attr_destroy(&attr);
  }
  bounds = b;
}

// Raises the RecursionError for a frame at `here`; returns false.
[[gnu::cold, gnu::noinline]] inline bool refuse(std::uintptr_t here) noexcept {
  PyErr_Format(PyExc_RecursionError, "Stack overflow (used %d kB)", static_cast<int>((bounds.top - here) / 1024));
  return false;
}

}  // namespace stack_guard_detail
#endif

// Whether Python code may be entered from here: false with RecursionError
// raised when the thread's C stack is short. A true return is paired with
// leave_python() once the code has returned.
[[gnu::always_inline]] inline bool enter_python() noexcept {
#if GLIMOR_OWN_STACK_CHECK
  namespace detail = stack_guard_detail;
  // The frame's own address, not a local's: under ASan a local may live
  // on a heap-allocated fake stack.
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (!detail::bounds.read) [[unlikely]]
    detail::read_bounds();
  // A frame below `low` is on another stack than the one the bounds
  // describe (a coroutine library's, say): the difference wraps and the
  // call goes ahead, as the interpreters that check do.
  if (here - detail::bounds.low < detail::kStackMargin) [[unlikely]]
    return detail::refuse(here);
  return true;
#elif PY_VERSION_HEX >= 0x030E0000
  return Py_EnterRecursiveCall("") == 0;
#else
  return true;
#endif
}

// Ends what a true enter_python() began.
[[gnu::always_inline]] inline void leave_python() noexcept {
#if !GLIMOR_OWN_STACK_CHECK && PY_VERSION_HEX >= 0x030E0000
  Py_LeaveRecursiveCall();
#endif
}

// callable(arg), both borrowed, behind the stack check: a new reference,
// or null with the exception set.
inline PyObject* call_python(PyObject* callable, PyObject* arg) noexcept {
  if (!enter_python()) return nullptr;
  PyObject* args[2] = {nullptr, arg};
  PyObject* result = PyObject_Vectorcall(callable, args + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
  leave_python();
  return result;
}

// The method `name` of args[0] called with args[1..n), all borrowed, behind
// the stack check; the interpreter may swap args[0] for the bound self
// during the call and puts it back. A new reference, or null with the
// exception set.
inline PyObject* call_python_method(PyObject* name, PyObject* const* args, std::size_t n) noexcept {
  if (!enter_python()) return nullptr;
  PyObject* result = PyObject_VectorcallMethod(name, args, n | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
  leave_python();
  return result;
}

}  // namespace glimor
