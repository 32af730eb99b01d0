// The process-wide guard around one-time initialisations. A thread that has
// to wait for it must not hold the interpreter lock meanwhile, or the thread
// holding the guard could never finish its Python calls.
#pragma once

#include "core/py.h"

#include <mutex>

namespace glimor {

class OnceGuard {
 public:
  class Lock {
   public:
    explicit Lock(OnceGuard& guard) noexcept : guard_(guard) {
      PyThreadState* state = PyEval_SaveThread();
      guard_.mutex_.lock();
      PyEval_RestoreThread(state);
    }
    ~Lock() { guard_.mutex_.unlock(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    OnceGuard& guard_;
  };

 private:
  std::mutex mutex_;
};

}  // namespace glimor
