/*
 * Size checks for expanded values: a measured size over its bound throws std::bad_alloc before
 * anything is built.
 */
#include "vantrel/utils/limits.hpp"

#include <new>

namespace vantrel {

void require_size(std::uint64_t size, std::uint64_t bound) {
  if (size > bound) throw std::bad_alloc();
}

std::string text_buffer(std::uint64_t size) {
  require_size(size, max_text_size);
  std::string out;
  // Reserving once lets callers append every piece without regrowing the string.
  out.reserve(static_cast<std::size_t>(size));
  return out;
}

}  // namespace vantrel
