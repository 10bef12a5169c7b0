#pragma once
// The store's locks, in two layers, so that a wait never splits an operation.
//
// - A graph's Gate: every public operation on a graph passes it first. The
//   holding thread may pass again (Python code that the operation calls,
//   re-entering); another thread waits, with the interpreter lock released,
//   before it has read or changed anything. A Borrow is the same for a query,
//   except that its holder asking again is refused ("Already borrowed").
// - RwLock<T>, the inner locks over a graph's tables and a node's term. They
//   keep one operation's view steady while Python code that the operation
//   calls runs. Behind the gate only the holding thread can reach them, so they
//   never wait: a lock that cannot be taken at once fails with LockError. Reads
//   nest (a self-loop edge reads its one node twice).
//
// A write guard dropped while an internal fault unwinds past a change it had
// begun (WriteGuard::changing) poisons its lock. A request to stop
// (Interrupted) never does: operations check for signals only before they
// change anything.
//
// All state is read and written with the interpreter lock held, but for the
// wake-up of waiting threads.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "vantrel/errors.hpp"
#include "vantrel/runtime/interrupt.hpp"

namespace vantrel {

namespace detail {

enum class LockMode : std::uint8_t { read, write };

VantrelError lock_failure(LockMode mode, std::string_view message, std::string_view context);

// Whether a write guard being destroyed now is unwound by an internal fault.
inline bool faulting(int exceptions_at_start) noexcept {
  return std::uncaught_exceptions() > exceptions_at_start && !interrupt_unwinding();
}

}  // namespace detail

template <class T>
class RwLock : public std::enable_shared_from_this<RwLock<T>> {
 public:
  class ReadGuard {
   public:
    ReadGuard(ReadGuard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)), owner_(std::move(o.owner_)) {}
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;
    ReadGuard& operator=(ReadGuard&&) = delete;
    ~ReadGuard() {
      if (lock_) --lock_->readers_;
    }  // owner_ goes after the release
    const T& operator*() const noexcept { return lock_->value_; }
    const T* operator->() const noexcept { return &lock_->value_; }

   private:
    friend class RwLock;
    ReadGuard(const RwLock* lock, std::shared_ptr<const RwLock> owner) noexcept
        : lock_(lock), owner_(std::move(owner)) {}
    const RwLock* lock_;
    std::shared_ptr<const RwLock> owner_;  // null for a lock not owned by a shared_ptr
  };

  class WriteGuard {
   public:
    WriteGuard(WriteGuard&& o) noexcept
        : lock_(std::exchange(o.lock_, nullptr)),
          owner_(std::move(o.owner_)),
          exceptions_(o.exceptions_),
          changing_(o.changing_) {}
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;
    WriteGuard& operator=(WriteGuard&&) = delete;
    ~WriteGuard() {
      if (!lock_) return;
      if (changing_ && detail::faulting(exceptions_)) lock_->poisoned_ = true;
      lock_->writing_ = false;
    }
    T& operator*() const noexcept { return lock_->value_; }
    T* operator->() const noexcept { return &lock_->value_; }
    // From here on the value is being changed: a fault that unwinds past the
    // guard leaves it broken, and the lock poisoned. Before, the value is as
    // it was, and a fault leaves the lock usable.
    void changing() noexcept { changing_ = true; }

   private:
    friend class RwLock;
    WriteGuard(RwLock* lock, std::shared_ptr<RwLock> owner) noexcept
        : lock_(lock), owner_(std::move(owner)), exceptions_(std::uncaught_exceptions()) {}
    RwLock* lock_;
    std::shared_ptr<RwLock> owner_;
    int exceptions_;
    bool changing_ = false;
  };

  RwLock() = default;
  explicit RwLock(T value) : value_(std::move(value)) {}
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  // `context` labels the step for the error message.
  Result<ReadGuard> read(std::string_view context) const {
    if (poisoned_) return std::unexpected(detail::lock_failure(detail::LockMode::read, poisoned_lock_message, context));
    if (writing_) return std::unexpected(detail::lock_failure(detail::LockMode::read, lock_busy_message, context));
    ++readers_;
    return ReadGuard(this, owner_of(this));
  }

  Result<WriteGuard> write(std::string_view context) {
    if (poisoned_)
      return std::unexpected(detail::lock_failure(detail::LockMode::write, poisoned_lock_message, context));
    if (writing_ || readers_)
      return std::unexpected(detail::lock_failure(detail::LockMode::write, lock_busy_message, context));
    writing_ = true;
    return WriteGuard(this, owner_of(this));
  }

  // For paths that can report nothing (the collector's clear, debug texts).
  std::optional<ReadGuard> try_read() const noexcept {
    if (poisoned_ || writing_) return std::nullopt;
    ++readers_;
    return ReadGuard(this, this->weak_from_this().lock());
  }
  std::optional<WriteGuard> try_write() noexcept {
    if (poisoned_ || writing_ || readers_) return std::nullopt;
    writing_ = true;
    return WriteGuard(this, this->weak_from_this().lock());
  }

  bool poisoned() const noexcept { return poisoned_; }
  bool held() const noexcept { return writing_ || readers_ != 0; }
  // The value whatever the lock's state, for readers that only look and run
  // no Python code (the collector's visits, the texts of errors).
  const T& unguarded() const noexcept { return value_; }
  T& unguarded() noexcept { return value_; }

 private:
  // The shared_ptr that owns the lock (const for a const lock), or null for a
  // lock owned otherwise (a member). Once seen shared, a lock stays so for its
  // life: the direct path then costs one reference count, not a weak copy too.
  template <class Self>
  static auto owner_of(Self* self) {
    if (self->shared_) return self->shared_from_this();
    auto owner = self->weak_from_this().lock();
    self->shared_ = owner != nullptr;
    return owner;
  }

  T value_{};
  mutable std::uint32_t readers_ = 0;
  mutable bool writing_ = false;
  mutable bool poisoned_ = false;
  mutable bool shared_ = false;
};

// An exclusive hold by one thread at a time, with the rules for waiting
// threads: another thread waits, with the interpreter lock released, until
// the holder lets go; a wait that would close a cycle of threads waiting for
// each other fails at once (LockError, busy); a waiting main thread handles
// signals, and a signal handler's exception ends the wait (StopRequest).
// `Reentry` tells what the holding thread asking again gets: a nested pass
// (Gate) or an immediate LockError (Borrow).
class ThreadHold {
 public:
  enum class Reentry : bool { pass, refuse };

  class Guard {
   public:
    Guard() noexcept = default;
    Guard(Guard&& o) noexcept : hold_(std::exchange(o.hold_, nullptr)) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&& o) noexcept {
      Guard moved(std::move(o));
      std::swap(hold_, moved.hold_);
      return *this;
    }
    ~Guard() {
      if (hold_) hold_->leave();
    }

   private:
    friend class ThreadHold;
    explicit Guard(ThreadHold* hold) noexcept : hold_(hold) {}
    ThreadHold* hold_ = nullptr;
  };

  explicit ThreadHold(Reentry reentry) noexcept : reentry_(reentry) {}
  ThreadHold(const ThreadHold&) = delete;
  ThreadHold& operator=(const ThreadHold&) = delete;

  // `context` labels the LockError of a refused or deadlocking request.
  Result<Guard> enter(std::string_view context);

  // Whether some thread holds it now.
  bool held() const noexcept { return depth_ != 0; }
  // Whether the calling thread holds it.
  bool held_by_me() const noexcept { return depth_ != 0 && holder_ == std::this_thread::get_id(); }

 private:
  void leave() noexcept;
  Result<void> wait(std::thread::id me, std::string_view context);

  Reentry reentry_;
  std::thread::id holder_;
  std::uint32_t depth_ = 0;
};

// A graph's gate.
class Gate : public ThreadHold {
 public:
  Gate() noexcept : ThreadHold(Reentry::pass) {}
};

// A query's hold for the length of one call.
class Borrow : public ThreadHold {
 public:
  Borrow() noexcept : ThreadHold(Reentry::refuse) {}
};

namespace detail {
// How many threads wait at a gate or borrow at this moment (for tests).
std::size_t waiting_threads() noexcept;
}  // namespace detail

}  // namespace vantrel
