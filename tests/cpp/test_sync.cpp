#include <gtest/gtest.h>

#include <stdexcept>

#include "vantrel/sync.hpp"

namespace vantrel {
namespace {

std::string failure(const VantrelError& e) { return error_text(e); }

TEST(RwLock, ReadsNest) {
  RwLock<int> lock(1);
  auto first = lock.read("first");
  ASSERT_TRUE(first);
  auto second = lock.read("second");
  ASSERT_TRUE(second);
  EXPECT_EQ(**second, 1);
}

TEST(RwLock, WriteNeedsTheLockFree) {
  RwLock<int> lock(1);
  {
    auto reader = lock.read("r");
    auto writer = lock.write("set value");
    ASSERT_FALSE(writer);
    EXPECT_EQ(failure(writer.error()),
              "Failed to acquire write lock: 'lock already held by an operation in progress' (set value)");
  }
  {
    auto writer = lock.write("w");
    ASSERT_TRUE(writer);
    **writer = 2;
    auto reader = lock.read("get term");
    ASSERT_FALSE(reader);
    EXPECT_EQ(failure(reader.error()),
              "Failed to acquire read lock: 'lock already held by an operation in progress' (get term)");
    EXPECT_FALSE(lock.write("again"));
  }
  auto reader = lock.read("r");
  ASSERT_TRUE(reader);
  EXPECT_EQ(**reader, 2);
}

TEST(RwLock, WriteGuardUnwoundByAnExceptionPoisons) {
  RwLock<int> lock(1);
  EXPECT_THROW(
      {
        auto writer = lock.write("w");
        throw std::runtime_error("fault");
      },
      std::runtime_error);
  EXPECT_TRUE(lock.poisoned());
  auto reader = lock.read("get start");
  ASSERT_FALSE(reader);
  EXPECT_EQ(failure(reader.error()),
            "Failed to acquire read lock: 'poisoned lock: another task failed inside' (get start)");
  auto writer = lock.write("w");
  ASSERT_FALSE(writer);
  EXPECT_EQ(failure(writer.error()),
            "Failed to acquire write lock: 'poisoned lock: another task failed inside' (w)");
}

TEST(RwLock, ReadGuardUnwoundByAnExceptionDoesNotPoison) {
  RwLock<int> lock(1);
  EXPECT_THROW(
      {
        auto reader = lock.read("r");
        throw std::runtime_error("fault");
      },
      std::runtime_error);
  EXPECT_FALSE(lock.poisoned());
  EXPECT_TRUE(lock.write("w"));
}

TEST(RwLock, WriteGuardCreatedDuringUnwindingPoisonsOnlyOnANewFault) {
  RwLock<int> lock(1);
  struct Cleanup {
    RwLock<int>& lock;
    ~Cleanup() {
      // Taken and released while another exception unwinds: not a failure inside.
      auto writer = lock.write("cleanup");
    }
  };
  EXPECT_THROW(
      {
        Cleanup cleanup{lock};
        throw std::runtime_error("fault");
      },
      std::runtime_error);
  EXPECT_FALSE(lock.poisoned());
}

}  // namespace
}  // namespace vantrel
