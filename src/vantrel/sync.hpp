#pragma once
// RwLock<T>: the reader-writer lock of the store. It keeps one operation's view
// consistent while Python code that the operation calls runs, and that code may
// let another Python thread in. So the lock knows its holders by thread:
// - the holding thread re-entering (a write while it reads or writes, a read
//   while it writes) fails at once with LockError: waiting would deadlock;
// - another thread waits, with the interpreter lock released, until a release;
//   a wait that would close a cycle of waiting threads fails at once instead.
// Reads nest, also across threads (a self-loop edge read-locks its one node
// twice). A write guard dropped while an exception unwinds poisons the lock.
// Guards keep a lock owned by a shared_ptr alive: the store may drop its last
// other reference while a guard is held.
//
// All state is read and written with the interpreter lock held. A waiting
// main thread still handles signals: Ctrl-C ends the wait with KeyboardInterrupt.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "vantrel/errors.hpp"

namespace vantrel {

namespace detail {

enum class LockMode : std::uint8_t { read, write };

// The bookkeeping of every RwLock<T>, whatever it guards.
class LockState {
 public:
  LockState() = default;
  LockState(const LockState&) = delete;
  LockState& operator=(const LockState&) = delete;

  bool poisoned() const noexcept { return poisoned_; }
  // Nobody writes and nothing broke it: what a reader would see is consistent.
  bool readable() const noexcept { return writer_ == std::thread::id() && !poisoned_; }

 protected:
  ~LockState() = default;

  // Takes the lock for the calling thread, waiting while only other threads
  // hold it; the error for a busy (would deadlock) or poisoned lock.
  Result<void> acquire(LockMode mode, std::string_view context) const;
  // Takes the lock when that needs neither a wait nor an allocation.
  bool try_acquire(LockMode mode) const noexcept;
  void release_read(std::thread::id reader) const noexcept;
  void release_write(bool poison) const noexcept;

 private:
  struct Reader {
    std::thread::id thread;
    std::uint32_t count = 0;
  };
  Reader* reader(std::thread::id thread) const noexcept;
  bool add_reader(std::thread::id thread, bool may_allocate) const;
  bool held_by(std::thread::id thread) const noexcept;
  bool free_for(LockMode mode) const noexcept;
  // Whether waiting for `mode` would close a cycle of threads waiting for each other.
  bool closes_cycle(std::thread::id me, LockMode mode) const;
  // Sleeps, the interpreter lock released, until some lock is released; fails
  // with what a signal handler raised meanwhile.
  Result<void> wait_for_release(std::thread::id me, LockMode mode) const;
  // Calls f(thread) for every thread that keeps `mode` from being taken.
  template <class F>
  void for_each_blocker(LockMode mode, F&& f) const {
    if (writer_ != std::thread::id()) f(writer_);
    if (mode == LockMode::read) return;
    if (first_reader_.count) f(first_reader_.thread);
    for (const Reader& r : more_readers_) f(r.thread);
  }

  // Usually one thread reads: the first slot needs no allocation.
  mutable Reader first_reader_;
  mutable std::vector<Reader> more_readers_;
  mutable std::thread::id writer_;
  mutable bool poisoned_ = false;
};

// How many threads wait for a lock at this moment (for tests).
std::size_t waiting_threads() noexcept;

}  // namespace detail

template <class T>
class RwLock : public detail::LockState, public std::enable_shared_from_this<RwLock<T>> {
 public:
  class ReadGuard {
   public:
    ReadGuard(ReadGuard&& o) noexcept
        : lock_(std::exchange(o.lock_, nullptr)), owner_(std::move(o.owner_)), thread_(o.thread_) {}
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;
    ReadGuard& operator=(ReadGuard&&) = delete;
    ~ReadGuard() {
      if (lock_) lock_->release_read(thread_);
    }  // owner_ goes after the release
    const T& operator*() const noexcept { return lock_->value_; }
    const T* operator->() const noexcept { return &lock_->value_; }

   private:
    friend class RwLock;
    ReadGuard(const RwLock* lock, std::shared_ptr<const RwLock> owner) noexcept
        : lock_(lock), owner_(std::move(owner)), thread_(std::this_thread::get_id()) {}
    const RwLock* lock_;
    std::shared_ptr<const RwLock> owner_;  // null for a lock not owned by a shared_ptr
    std::thread::id thread_;
  };

  class WriteGuard {
   public:
    WriteGuard(WriteGuard&& o) noexcept
        : lock_(std::exchange(o.lock_, nullptr)), owner_(std::move(o.owner_)), exceptions_(o.exceptions_) {}
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;
    WriteGuard& operator=(WriteGuard&&) = delete;
    ~WriteGuard() {
      if (lock_) lock_->release_write(std::uncaught_exceptions() > exceptions_);
    }
    T& operator*() const noexcept { return lock_->value_; }
    T* operator->() const noexcept { return &lock_->value_; }

   private:
    friend class RwLock;
    WriteGuard(RwLock* lock, std::shared_ptr<RwLock> owner) noexcept
        : lock_(lock), owner_(std::move(owner)), exceptions_(std::uncaught_exceptions()) {}
    RwLock* lock_;
    std::shared_ptr<RwLock> owner_;
    int exceptions_;
  };

  RwLock() = default;
  explicit RwLock(T value) : value_(std::move(value)) {}

  // `context` labels the step for the error message.
  Result<ReadGuard> read(std::string_view context) const {
    auto owner = owner_of(this);  // also keeps the lock alive while waiting
    VT_CHECK(acquire(detail::LockMode::read, context));
    return ReadGuard(this, std::move(owner));
  }

  Result<WriteGuard> write(std::string_view context) {
    auto owner = owner_of(this);
    VT_CHECK(acquire(detail::LockMode::write, context));
    return WriteGuard(this, std::move(owner));
  }

  // For paths that can report nothing, must not wait and must not allocate
  // (the garbage collector's visits): nullopt when the lock cannot be taken at once.
  std::optional<ReadGuard> try_read() const noexcept {
    if (!try_acquire(detail::LockMode::read)) return std::nullopt;
    return ReadGuard(this, this->weak_from_this().lock());
  }
  std::optional<WriteGuard> try_write() noexcept {
    if (!try_acquire(detail::LockMode::write)) return std::nullopt;
    return WriteGuard(this, this->weak_from_this().lock());
  }

  // The cycle collector's visits, which run with the interpreter lock held and
  // only look: the value when nobody writes it, else null. Nothing is taken,
  // so this costs no bookkeeping at all.
  const T* peek() const noexcept { return readable() ? &value_ : nullptr; }

 private:
  // The shared_ptr that owns the lock (const for a const lock), or null for a
  // lock owned otherwise (a member). Once seen shared, a lock stays so for its
  // life: the direct path then costs one reference count, not a weak copy too
  // (it throws bad_weak_ptr, an internal fault, for a lock already being destroyed).
  template <class Self>
  static auto owner_of(Self* self) {
    if (self->shared_) return self->shared_from_this();
    auto owner = self->weak_from_this().lock();
    self->shared_ = owner != nullptr;
    return owner;
  }

  T value_{};
  mutable bool shared_ = false;
};

// An exclusive hold on an object for the length of one call, with the lock's
// rules for threads: the holding thread asking again fails at once (LockError,
// busy), another thread waits. Unlike RwLock it is never poisoned: a call that
// fails leaves the object as consistent as any other failure does.
class Borrow : public detail::LockState {
 public:
  class Guard {
   public:
    Guard(Guard&& o) noexcept : borrow_(std::exchange(o.borrow_, nullptr)) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (borrow_) {
        borrow_->held_ = false;
        borrow_->release_write(false);
      }
    }

   private:
    friend class Borrow;
    explicit Guard(Borrow* borrow) noexcept : borrow_(borrow) { borrow_->held_ = true; }
    Borrow* borrow_;
  };

  Result<Guard> take(std::string_view context) {
    VT_CHECK(acquire(detail::LockMode::write, context));
    return Guard(this);
  }

  // Whether some call holds it now (for the garbage collector's visits).
  bool held() const noexcept { return held_; }

 private:
  bool held_ = false;
};

}  // namespace vantrel
