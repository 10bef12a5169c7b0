#include "vantrel/utils/release.hpp"

#include <vector>

namespace vantrel {

namespace {
thread_local std::vector<std::shared_ptr<const void>> pending;
thread_local bool draining = false;
}  // namespace

void release_deferred(std::shared_ptr<const void> value) noexcept {
  if (!value) return;
  if (draining) {
    try {
      pending.push_back(std::move(value));
      return;
    } catch (...) {
      // Out of memory: release in place, recursively, as a last resort.
      value.reset();
      return;
    }
  }
  draining = true;
  value.reset();
  while (!pending.empty()) {
    std::shared_ptr<const void> next = std::move(pending.back());
    pending.pop_back();
    next.reset();
  }
  draining = false;
}

}  // namespace vantrel
