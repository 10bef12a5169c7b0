#pragma once
// Allocation for vectors that may grow to many megabytes: a query's rows and
// the match's lists of candidates. The C allocator maps each block that large
// afresh and unmaps it when freed, so every query paid a page fault per 4 KiB
// of rows, more than the work on the rows. Blocks from `big_from` up are
// mapped here with huge pages asked for, and unmapped when freed.
#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace vantrel {

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer checks only what the C allocator hands out.
inline constexpr std::size_t big_from = std::numeric_limits<std::size_t>::max();
#else
inline constexpr std::size_t big_from = std::size_t(4) << 20;
#endif

// At least `bytes` of zeroed memory, aligned for any object; std::bad_alloc
// when there is none.
void* allocate_big(std::size_t bytes);
// `bytes` as given to allocate_big.
void release_big(void* block, std::size_t bytes) noexcept;

template <class T>
struct BigBlocks {
  using value_type = T;

  BigBlocks() noexcept = default;
  template <class U>
  BigBlocks(const BigBlocks<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    if (n * sizeof(T) >= big_from) return static_cast<T*>(allocate_big(n * sizeof(T)));
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) >= big_from) return release_big(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }

  template <class U>
  friend bool operator==(const BigBlocks&, const BigBlocks<U>&) noexcept {
    return true;
  }
};

template <class T>
using BigVector = std::vector<T, BigBlocks<T>>;

}  // namespace vantrel
