#include <Python.h>

#include "vantrel/sync.hpp"

#include "vantrel/runtime/boundary.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace vantrel {

namespace detail {

VantrelError lock_failure(LockMode mode, std::string_view message, std::string_view context) {
  return err::LockError{mode == LockMode::read ? "read" : "write", std::string(message), std::string(context)};
}

}  // namespace detail

namespace {

// The threads waiting at a hold, one entry each; read and written with the
// interpreter lock held, like the holds themselves.
struct Waiter {
  std::thread::id thread;
  const ThreadHold* hold;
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
  {
    std::lock_guard hold(wake_mutex);
    ++generation;
  }
  wake_signal.notify_all();
}

}  // namespace

namespace detail {
std::size_t waiting_threads() noexcept { return waiters.size(); }
}  // namespace detail

Result<ThreadHold::Guard> ThreadHold::enter(std::string_view context) {
  const std::thread::id me = std::this_thread::get_id();
  if (depth_ != 0 && holder_ == me) {
    if (reentry_ == Reentry::refuse)
      return std::unexpected(detail::lock_failure(detail::LockMode::write, lock_busy_message, context));
    ++depth_;
    return Guard(this);
  }
  while (depth_ != 0) VT_CHECK(wait(me, context));
  holder_ = me;
  depth_ = 1;
  return Guard(this);
}

void ThreadHold::leave() noexcept {
  if (--depth_ != 0) return;
  holder_ = std::thread::id();
  if (!waiters.empty()) wake_waiters();
}

Result<void> ThreadHold::wait(std::thread::id me, std::string_view context) {
  // Follows holders to what they wait for; the table never holds a cycle,
  // since each wait is checked here before it is recorded.
  for (const ThreadHold* at = this;;) {
    if (at->holder_ == me)
      return std::unexpected(detail::lock_failure(detail::LockMode::write, lock_busy_message, context));
    auto next = std::find_if(waiters.begin(), waiters.end(), [&](const Waiter& w) { return w.thread == at->holder_; });
    if (next == waiters.end()) break;
    at = next->hold;
  }
  waiters.push_back(Waiter{me, this});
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
    // A daemon thread is ended here when the interpreter exits: its unwinding
    // must not touch the interpreter on the way out.
    py::restore_thread(saved);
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

}  // namespace vantrel
