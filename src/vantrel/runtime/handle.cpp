#include "vantrel/runtime/handle.hpp"

#include "vantrel/runtime/boundary.hpp"

namespace vantrel::py {

namespace {
// How many drains may nest before scopes leave their releases to the
// innermost one: enough that Python code run by a finalizer releases what it
// drops as it goes, few enough to bound the C stack of a chain.
constexpr std::uint32_t nested_drains = 8;
}  // namespace

namespace detail {

void put_off(PyObject* last) noexcept {
  try {
    pending_releases.objects.push_back(last);
  } catch (...) {
    Py_DECREF(last);  // out of memory: released in place, as a last resort
  }
}

}  // namespace detail

void ReleaseScope::finish() {
  detail::PendingReleases& pending = detail::pending_releases;
  const bool outermost = pending.scopes == 1;
  // The outermost scope also takes what code outside any scope put off.
  const std::size_t floor = outermost ? 0 : mark_;
  if (pending.objects.size() <= floor || thread_dying()) return;
  if (!outermost && pending.draining >= nested_drains) return;  // left to the drain below
  struct Draining {
    detail::PendingReleases& pending;
    explicit Draining(detail::PendingReleases& p) noexcept : pending(p) { ++pending.draining; }
    ~Draining() { --pending.draining; }
  } draining(pending);
  while (pending.objects.size() > floor) {
    PyObject* next = pending.objects.back();
    pending.objects.pop_back();
    calling([&] { Py_DECREF(next); });
  }
}

}  // namespace vantrel::py
