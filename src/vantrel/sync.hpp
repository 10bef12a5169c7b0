#pragma once
// RwLock<T>: the reader-writer lock of the store. The module never releases
// the interpreter lock, so a waiting acquisition could only deadlock: this lock
// never waits. It is a counter that fails at once with LockError when it cannot
// be taken. Reads nest (a self-loop edge read-locks its one node twice); a write
// needs the lock free. A write guard dropped while an exception unwinds poisons
// the lock for good.
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vantrel/errors.hpp"

namespace vantrel {

template <class T>
class RwLock {
 public:
  class ReadGuard {
   public:
    ReadGuard(ReadGuard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;
    ReadGuard& operator=(ReadGuard&&) = delete;
    ~ReadGuard() {
      if (lock_) --lock_->readers_;
    }
    const T& operator*() const noexcept { return lock_->value_; }
    const T* operator->() const noexcept { return &lock_->value_; }

   private:
    friend class RwLock;
    explicit ReadGuard(const RwLock* lock) noexcept : lock_(lock) { ++lock_->readers_; }
    const RwLock* lock_;
  };

  class WriteGuard {
   public:
    WriteGuard(WriteGuard&& o) noexcept
        : lock_(std::exchange(o.lock_, nullptr)), exceptions_(o.exceptions_) {}
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;
    WriteGuard& operator=(WriteGuard&&) = delete;
    ~WriteGuard() {
      if (!lock_) return;
      if (std::uncaught_exceptions() > exceptions_) lock_->poisoned_ = true;
      lock_->writer_ = false;
    }
    T& operator*() const noexcept { return lock_->value_; }
    T* operator->() const noexcept { return &lock_->value_; }

   private:
    friend class RwLock;
    explicit WriteGuard(RwLock* lock) noexcept : lock_(lock), exceptions_(std::uncaught_exceptions()) {
      lock_->writer_ = true;
    }
    RwLock* lock_;
    int exceptions_;
  };

  RwLock() = default;
  explicit RwLock(T value) : value_(std::move(value)) {}
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  // `context` labels the step for the error message.
  Result<ReadGuard> read(std::string_view context) const {
    if (poisoned_) return std::unexpected(failure("read", poisoned_lock_message, context));
    if (writer_) return std::unexpected(failure("read", lock_busy_message, context));
    return ReadGuard(this);
  }

  Result<WriteGuard> write(std::string_view context) {
    if (poisoned_) return std::unexpected(failure("write", poisoned_lock_message, context));
    if (writer_ || readers_) return std::unexpected(failure("write", lock_busy_message, context));
    return WriteGuard(this);
  }

  // For paths that can report nothing and must not allocate (the garbage
  // collector's visits): nullopt when the lock cannot be taken.
  std::optional<ReadGuard> try_read() const noexcept {
    if (poisoned_ || writer_) return std::nullopt;
    return ReadGuard(this);
  }
  std::optional<WriteGuard> try_write() noexcept {
    if (poisoned_ || writer_ || readers_) return std::nullopt;
    return WriteGuard(this);
  }

  bool poisoned() const noexcept { return poisoned_; }

 private:
  static VantrelError failure(std::string_view rw, std::string_view message, std::string_view context) {
    return err::LockError{std::string(rw), std::string(message), std::string(context)};
  }

  T value_{};
  mutable int readers_ = 0;
  bool writer_ = false;
  bool poisoned_ = false;
};

}  // namespace vantrel
