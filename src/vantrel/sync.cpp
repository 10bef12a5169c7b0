#include <Python.h>

#include "vantrel/sync.hpp"

#include "vantrel/runtime/boundary.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace vantrel::detail {

namespace {

// The threads waiting for a lock, one entry each; read and written with the
// interpreter lock held, like the locks themselves.
struct Waiter {
  std::thread::id thread;
  const LockState* lock;
  LockMode mode;
};
std::vector<Waiter> waiters;

// Wake-ups: a release bumps the generation; a waiter, which recorded it before
// letting go of the interpreter lock, sleeps until it changes.
std::mutex wake_mutex;
std::condition_variable wake_signal;
std::uint64_t generation = 0;
// How often a waiting thread looks for signals to handle.
constexpr std::chrono::milliseconds signal_interval{20};

void wake_waiters() noexcept {
  if (waiters.empty()) return;
  {
    std::lock_guard hold(wake_mutex);
    ++generation;
  }
  wake_signal.notify_all();
}

VantrelError failure(LockMode mode, std::string_view message, std::string_view context) {
  return err::LockError{mode == LockMode::read ? "read" : "write", std::string(message), std::string(context)};
}

}  // namespace

std::size_t waiting_threads() noexcept { return waiters.size(); }

LockState::Reader* LockState::reader(std::thread::id thread) const noexcept {
  if (first_reader_.count && first_reader_.thread == thread) return &first_reader_;
  for (Reader& r : more_readers_)
    if (r.thread == thread) return &r;
  return nullptr;
}

bool LockState::add_reader(std::thread::id thread, bool may_allocate) const {
  if (Reader* r = reader(thread)) {
    ++r->count;
    return true;
  }
  if (!first_reader_.count) {
    first_reader_ = Reader{thread, 1};
    return true;
  }
  if (more_readers_.size() == more_readers_.capacity()) {
    // A try (a garbage collector's visit) is refused rather than allocate.
    if (!may_allocate) return false;
    more_readers_.reserve(more_readers_.size() + 4);
  }
  more_readers_.push_back(Reader{thread, 1});
  return true;
}

bool LockState::held_by(std::thread::id thread) const noexcept {
  return writer_ == thread || reader(thread) != nullptr;
}

bool LockState::free_for(LockMode mode) const noexcept {
  if (writer_ != std::thread::id()) return false;
  return mode == LockMode::read || (!first_reader_.count && more_readers_.empty());
}

Result<void> LockState::acquire(LockMode mode, std::string_view context) const {
  const std::thread::id me = std::this_thread::get_id();
  for (;;) {
    if (poisoned_) return std::unexpected(failure(mode, poisoned_lock_message, context));
    // Re-entry by a holder: nobody else could release the lock for it.
    bool mine = mode == LockMode::read ? writer_ == me : held_by(me);
    if (mine) return std::unexpected(failure(mode, lock_busy_message, context));
    if (free_for(mode)) {
      if (mode == LockMode::read) {
        add_reader(me, true);
      } else {
        writer_ = me;
      }
      return {};
    }
    if (closes_cycle(me, mode)) return std::unexpected(failure(mode, lock_busy_message, context));
    VT_CHECK(wait_for_release(me, mode));
  }
}

bool LockState::try_acquire(LockMode mode) const noexcept {
  if (poisoned_ || !free_for(mode)) return false;
  const std::thread::id me = std::this_thread::get_id();
  if (mode == LockMode::read) return add_reader(me, false);  // cannot throw: it never grows the vector
  writer_ = me;
  return true;
}

void LockState::release_read(std::thread::id thread) const noexcept {
  Reader* r = reader(thread);
  if (!r || --r->count) return;
  if (r != &first_reader_) {
    *r = more_readers_.back();
    more_readers_.pop_back();
  }
  wake_waiters();
}

void LockState::release_write(bool poison) const noexcept {
  if (poison) poisoned_ = true;
  writer_ = std::thread::id();
  wake_waiters();
}

bool LockState::closes_cycle(std::thread::id me, LockMode mode) const {
  // Follows holders to the locks they wait for; the table never holds a
  // cycle, since each wait is checked here before it is recorded.
  std::vector<std::thread::id> seen;
  std::vector<std::pair<const LockState*, LockMode>> pending{{this, mode}};
  while (!pending.empty()) {
    auto [lock, wanted] = pending.back();
    pending.pop_back();
    bool cycle = false;
    lock->for_each_blocker(wanted, [&](std::thread::id holder) {
      if (holder == me) cycle = true;
      if (cycle || std::find(seen.begin(), seen.end(), holder) != seen.end()) return;
      seen.push_back(holder);
      for (const Waiter& w : waiters)
        if (w.thread == holder) pending.emplace_back(w.lock, w.mode);
    });
    if (cycle) return true;
  }
  return false;
}

Result<void> LockState::wait_for_release(std::thread::id me, LockMode mode) const {
  waiters.push_back(Waiter{me, this, mode});
  std::uint64_t seen;
  {
    std::lock_guard hold(wake_mutex);
    seen = generation;
  }
  Result<void> outcome;
  for (;;) {
    PyThreadState* saved = PyEval_SaveThread();
    bool released;
    {
      std::unique_lock hold(wake_mutex);
      released = wake_signal.wait_for(hold, signal_interval, [&] { return generation != seen; });
    }
    PyEval_RestoreThread(saved);
    if (released) break;
    // Ctrl-C must reach a waiting main thread: its handler runs here.
    if (PyErr_CheckSignals() < 0) {
      outcome = std::unexpected(py::unconverted_exception());
      break;
    }
  }
  auto mine = std::find_if(waiters.begin(), waiters.end(), [&](const Waiter& w) { return w.thread == me; });
  *mine = waiters.back();
  waiters.pop_back();
  return outcome;
}

}  // namespace vantrel::detail
