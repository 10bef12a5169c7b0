#pragma once
// Shared by the C++ tests: broken and busy locks and their error texts.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "vantrel/sync.hpp"

namespace vantrel::testing_helpers {

// Leaves the lock poisoned, as a fault inside a write would.
template <class T>
void poison(RwLock<T>& lock) {
  try {
    auto guard = lock.write("test");
    throw std::runtime_error("fault while writing");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(lock.poisoned());
}

inline std::string poisoned(const std::string& label) {
  return "Failed to acquire read lock: 'poisoned lock: another task failed inside' (" + label + ")";
}

inline std::string busy(const std::string& label) {
  return "Failed to acquire read lock: 'lock already held by an operation in progress' (" + label + ")";
}

}  // namespace vantrel::testing_helpers
