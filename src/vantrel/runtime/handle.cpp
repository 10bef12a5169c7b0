#include "vantrel/runtime/handle.hpp"

#include <vector>

#include "vantrel/runtime/boundary.hpp"

namespace vantrel::py {

namespace {

// The thread's releases put off: a stack, each scope draining what lies above
// its mark (detail::put_off_count follows its size).
thread_local std::vector<PyObject*> pending_releases;
thread_local std::uint32_t draining = 0;  // ReleaseScopes draining now

// How many drains may nest before scopes leave their releases to the
// innermost one: enough that Python code run by a finalizer releases what it
// drops as it goes, few enough to bound the C stack of a chain.
constexpr std::uint32_t nested_drains = 8;

}  // namespace

namespace detail {

void put_off(PyObject* last) noexcept {
  try {
    pending_releases.push_back(last);
    put_off_count = pending_releases.size();
  } catch (...) {
    // Out of memory: the reference is kept for good. Released here, it could
    // run a finalizer in a frame that a thread's forced unwind cannot pass.
  }
}

}  // namespace detail

void ReleaseScope::drain() {
  const bool outermost = detail::release_scopes == 1;
  // The outermost scope also takes what code outside any scope put off.
  const std::size_t floor = outermost ? 0 : mark_;
  if (thread_dying()) return;
  if (!outermost && draining >= nested_drains) return;  // left to the drain below
  struct Draining {
    Draining() noexcept { ++draining; }
    ~Draining() { --draining; }
  } in_drain;
  while (pending_releases.size() > floor) {
    PyObject* next = pending_releases.back();
    pending_releases.pop_back();
    detail::put_off_count = pending_releases.size();
    calling([&] { Py_DECREF(next); });
  }
}

}  // namespace vantrel::py
