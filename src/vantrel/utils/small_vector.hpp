/*
 * Stores up to N elements in raw inline bytes and moves them all into one aligned heap block once
 * more are needed. data() picks the heap block when heap_ is set and the inline bytes otherwise,
 * and the other members work through it. Moves take over a heap block whole but must move inline
 * elements one by one. clear returns the vector to its empty inline state, which take relies on.
 */
#pragma once
// A vector that keeps its first N elements inside itself: a query row binds a
// handful of names, and millions of rows should not cost a heap block each.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <utility>

namespace vantrel {

template <class T, std::size_t N>
class SmallVector {
 public:
  SmallVector() noexcept = default;
  SmallVector(const SmallVector& o) {
    reserve(o.size_);
    for (const T& item : o) push_back(item);
  }
  SmallVector(SmallVector&& o) noexcept { take(std::move(o)); }
  SmallVector& operator=(const SmallVector& o) {
    if (this != &o) {
      // Copying first means a throwing element copy leaves this vector unchanged.
      SmallVector copy(o);
      clear();
      take(std::move(copy));
    }
    return *this;
  }
  SmallVector& operator=(SmallVector&& o) noexcept {
    if (this != &o) {
      clear();
      take(std::move(o));
    }
    return *this;
  }
  ~SmallVector() { clear(); }

  std::size_t size() const noexcept { return size_; }
  // Sizes are kept in 32 bits, which keeps the vector small.
  static constexpr std::size_t max_size() noexcept { return std::numeric_limits<std::uint32_t>::max(); }
  bool empty() const noexcept { return size_ == 0; }
  T* begin() noexcept { return data(); }
  T* end() noexcept { return data() + size_; }
  const T* begin() const noexcept { return data(); }
  const T* end() const noexcept { return data() + size_; }
  T& operator[](std::size_t i) noexcept { return data()[i]; }
  const T& operator[](std::size_t i) const noexcept { return data()[i]; }

  void reserve(std::size_t n) {
    if (n <= capacity_) return;
    if (n > max_size()) throw std::bad_alloc();
    // Growth at least doubles and is capped at max_size: with capacity 4, reserve(5) allocates 8
    // slots.
    std::size_t grown = std::min<std::size_t>(std::max<std::size_t>(n, std::size_t{capacity_} * 2), max_size());
    std::unique_ptr<T[], Free> block(static_cast<T*>(::operator new(grown * sizeof(T), std::align_val_t(alignof(T)))));
    T* from = data();
    for (std::size_t i = 0; i < size_; ++i) {
      new (&block[i]) T(std::move(from[i]));
      // Elements are moved out and destroyed before release_heap, which frees only a heap block
      // and leaves the inline bytes alone.
      from[i].~T();
    }
    release_heap();
    heap_ = block.release();
    capacity_ = static_cast<std::uint32_t>(grown);
  }

  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (size_ == capacity_) reserve(std::size_t{size_} + 1);
    T* at = new (data() + size_) T(std::forward<Args>(args)...);
    ++size_;
    return *at;
  }
  void push_back(const T& item) { emplace_back(item); }
  void push_back(T&& item) { emplace_back(std::move(item)); }

  // Removes the element, keeping the order of the rest.
  void erase(T* at) noexcept {
    // Move assignment shifts the later elements down one slot, leaving a moved-from last element
    // for pop_back to destroy.
    std::move(at + 1, end(), at);
    pop_back();
  }
  template <class Pred>
  void erase_if(Pred&& drop) {
    // remove_if moves the kept elements to the front; the moved-from tail is then destroyed from
    // the back.
    T* out = std::remove_if(begin(), end(), std::forward<Pred>(drop));
    while (end() != out) pop_back();
  }
  void pop_back() noexcept {
    // Requires a nonempty vector.
    --size_;
    data()[size_].~T();
  }
  void clear() noexcept {
    while (size_) pop_back();
    release_heap();
    // Back to the inline room, so the next push needs no allocation.
    capacity_ = N;
  }

 private:
  struct Free {
    void operator()(T* p) const noexcept { ::operator delete(static_cast<void*>(p), std::align_val_t(alignof(T))); }
  };
  T* data() noexcept { return heap_ ? heap_ : reinterpret_cast<T*>(inline_); }
  const T* data() const noexcept { return heap_ ? heap_ : reinterpret_cast<const T*>(inline_); }
  void release_heap() noexcept {
    if (heap_) Free{}(heap_);
    heap_ = nullptr;
  }
  // Moves `o`'s elements here; this one is empty, with its inline room.
  void take(SmallVector&& o) noexcept {
    if (o.heap_) {
      // A heap block changes hands without touching any element, leaving o empty on its inline
      // room.
      heap_ = std::exchange(o.heap_, nullptr);
      capacity_ = std::exchange(o.capacity_, N);
      size_ = std::exchange(o.size_, 0);
      return;
    }
    // This vector has no heap block here, so data() is its inline room, which holds at most N
    // elements, as o's did.
    for (std::size_t i = 0; i < o.size_; ++i) new (data() + i) T(std::move(o.data()[i]));
    size_ = o.size_;
    while (o.size_) o.pop_back();
  }

  // Null while the elements live in inline_.
  T* heap_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = N;
  // Raw bytes: only the first size_ slots hold constructed objects.
  alignas(T) unsigned char inline_[N * sizeof(T)];
};

}  // namespace vantrel
