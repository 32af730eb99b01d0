// A growable array of trivially copyable elements on the interpreter's
// allocator: the frame stacks, the item stacks and the byte buffers of both
// engines are instances of it.
#pragma once

#include "core/py.h"

#include <cstring>
#include <type_traits>

namespace glimor {

// Starts with room for kInline elements in the object itself (none by
// default), so that a small document's stacks live where the object lives,
// on the C stack of the call, and cost no allocation at all. When full, a
// push grows the capacity to max(2 * capacity, kFirstCapacity); reserve()
// grows to max(2 * capacity, length + n, kFirstCapacity). Allocation failure
// is reported by returning false with MemoryError set; the contents are
// kept.
template <class T, std::size_t kFirstCapacity, std::size_t kInline = 0>
class Growable {
  static_assert(std::is_trivially_copyable_v<T>);
  static_assert(kInline == 0 || kFirstCapacity > kInline, "growing must leave the inline room");

 public:
  Growable() noexcept = default;
  Growable(const Growable&) = delete;
  Growable& operator=(const Growable&) = delete;
  ~Growable() {
    if (on_heap()) PyMem_Free(data_);
  }

  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  T& back() noexcept { return data_[size_ - 1]; }
  T& operator[](std::size_t i) noexcept { return data_[i]; }
  void pop() noexcept { --size_; }
  void truncate(std::size_t n) noexcept { size_ = n; }
  void clear() noexcept { size_ = 0; }

  bool push(const T& value) noexcept {
    if (size_ == capacity_ && !grow_to(capacity_ * 2 > kFirstCapacity ? capacity_ * 2 : kFirstCapacity)) return false;
    data_[size_++] = value;
    return true;
  }

  // Appends an element left for the caller to fill in, or null with
  // MemoryError set.
  T* push_slot() noexcept {
    if (size_ == capacity_ && !grow_to(capacity_ * 2 > kFirstCapacity ? capacity_ * 2 : kFirstCapacity)) return nullptr;
    return data_ + size_++;
  }

  // Makes room for n more elements.
  bool reserve(std::size_t n) noexcept {
    if (capacity_ - size_ >= n) return true;
    std::size_t want = capacity_ * 2;
    if (want < size_ + n) want = size_ + n;
    if (want < kFirstCapacity) want = kFirstCapacity;
    return grow_to(want);
  }

  // Appends n elements; room must have been reserved.
  void append_unchecked(const T* src, std::size_t n) noexcept {
    if (n) std::memcpy(data_ + size_, src, n * sizeof(T));  // data_ may still be null when n is 0
    size_ += n;
  }
  void push_unchecked(const T& value) noexcept { data_[size_++] = value; }
  T* end_ptr() noexcept { return data_ + size_; }
  void advance(std::size_t n) noexcept { size_ += n; }

 private:
  struct Empty {};
  using Inline = std::conditional_t<(kInline > 0), T[(kInline > 0 ? kInline : 1)], Empty>;

  T* inline_data() noexcept {
    if constexpr (kInline > 0) return inline_;
    else return nullptr;
  }
  bool on_heap() const noexcept {
    if constexpr (kInline > 0) return data_ != inline_;
    else return data_ != nullptr;
  }

  bool grow_to(std::size_t want) noexcept {
    if (want > PY_SSIZE_T_MAX / sizeof(T)) {
      // GCOVR_EXCL_START: no caller asks for more than a few times what it holds, far below this in 64 bits
      PyErr_NoMemory();
      return false;
      // GCOVR_EXCL_STOP
    }
    T* d;
    if (on_heap()) {
      d = static_cast<T*>(PyMem_Realloc(data_, want * sizeof(T)));
    } else {
      d = static_cast<T*>(PyMem_Malloc(want * sizeof(T)));
      if (d && size_) std::memcpy(d, data_, size_ * sizeof(T));
    }
    if (!d) {
      PyErr_NoMemory();
      return false;
    }
    data_ = d;
    capacity_ = want;
    return true;
  }

  // The inline room comes first, so that data_ can point into it.
  [[no_unique_address]] Inline inline_;
  T* data_ = inline_data();
  std::size_t size_ = 0;
  std::size_t capacity_ = kInline;
};

}  // namespace glimor
