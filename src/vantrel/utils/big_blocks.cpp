#include "vantrel/utils/big_blocks.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace vantrel {

namespace {

constexpr std::size_t huge_page = std::size_t(2) << 20;

std::size_t rounded(std::size_t bytes) noexcept { return (bytes + huge_page - 1) & ~(huge_page - 1); }

}  // namespace

void* allocate_big(std::size_t bytes) {
  if (bytes > std::numeric_limits<std::size_t>::max() - 2 * huge_page) throw std::bad_alloc();
  const std::size_t size = rounded(bytes);
  // One huge page more than needed, so that the block can start on a huge
  // page's boundary; the ends beyond it go back at once.
  void* mapped = mmap(nullptr, size + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  auto start = reinterpret_cast<std::uintptr_t>(mapped);
  auto aligned = (start + huge_page - 1) & ~(std::uintptr_t(huge_page) - 1);
  if (aligned > start) munmap(mapped, aligned - start);
  if (std::size_t tail = start + huge_page - aligned; tail > 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
#ifdef MADV_HUGEPAGE
  madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);  // a hint: without huge pages all still works
#endif
  return reinterpret_cast<void*>(aligned);
}

void release_big(void* block, std::size_t bytes) noexcept { munmap(block, rounded(bytes)); }

}  // namespace vantrel
