#pragma once
// Ref: owns exactly one strong reference. Copying takes a new reference, so
// each copy owns its own; moving transfers it. Every new reference received
// from the C API goes into a Ref on the same line.
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace vantrel::py {

// Set on a thread that the interpreter ends while it runs module code (a
// daemon thread at exit: Python 3.11 ends it with pthread_exit, whose forced
// unwind runs every destructor on the way). Such a thread no longer holds the
// interpreter lock, so the destructors on its way out must not touch the
// interpreter: references are left as they are, the process is ending.
namespace detail {
inline thread_local bool dying [[gnu::tls_model("initial-exec")]] = false;
}
inline bool thread_dying() noexcept { return detail::dying; }
inline void mark_thread_dying() noexcept { detail::dying = true; }

// A release is a call into Python: the last reference to an object frees it,
// which may run a finalizer, and with it any Python code, even the end of the
// thread (see thread_dying). That unwind cannot pass a noexcept frame (any
// destructor), and freeing a chain of objects that each release the next
// would take one C frame per link. So a last reference is not dropped where
// it is let go: it is put off to the thread's pending releases, which a
// ReleaseScope around every call from the interpreter drains when the call's
// own work is done, one object at a time.
namespace detail {
// How many releases the thread has put off, and how many ReleaseScopes are alive on it.
inline thread_local std::size_t put_off_count [[gnu::tls_model("initial-exec")]] = 0;
inline thread_local std::uint32_t release_scopes [[gnu::tls_model("initial-exec")]] = 0;
void put_off(PyObject* last) noexcept;
}  // namespace detail

// Drops one reference to `p`, running no Python code here.
inline void release_reference(PyObject* p) noexcept {
  if (thread_dying()) return;  // the process is ending: references stay as they are
  // Strings and numbers of the built-in classes free nothing else.
  if (Py_REFCNT(p) > 1 || PyUnicode_CheckExact(p) || PyLong_CheckExact(p) || PyFloat_CheckExact(p)) {
    Py_DECREF(p);
  } else {
    detail::put_off(p);
  }
}

// The scope of one call from the interpreter (a method, a slot, a dealloc,
// the collector's clear): finish() makes the releases put off since it began
// (by the outermost scope on the thread: all of them). A scope that finishes
// inside the drain of enclosing ones, beyond a few levels deep, leaves its
// releases to the innermost drain, so that a chain of any length is freed in
// bounded C stack.
class ReleaseScope {
 public:
  ReleaseScope() noexcept : mark_(detail::put_off_count) { ++detail::release_scopes; }
  ReleaseScope(const ReleaseScope&) = delete;
  ReleaseScope& operator=(const ReleaseScope&) = delete;
  ~ReleaseScope() { --detail::release_scopes; }
  // May run any Python code: call it where an exception can pass (not from a
  // noexcept function), after the call's own locks and references are gone.
  void finish() {
    if (detail::put_off_count > (detail::release_scopes == 1 ? 0 : mark_)) drain();
  }

 private:
  void drain();
  std::size_t mark_;
};

// A tp_dealloc or tp_clear slot run in a ReleaseScope of its own.
template <auto Slot>
auto releasing_slot(PyObject* self) -> decltype(Slot(self)) {
  ReleaseScope releases;
  if constexpr (std::is_void_v<decltype(Slot(self))>) {
    Slot(self);
    releases.finish();
  } else {
    auto rc = Slot(self);
    releases.finish();
    return rc;
  }
}

class Ref {
 public:
  Ref() noexcept = default;
  static Ref steal(PyObject* p) noexcept { return Ref(p); }
  static Ref borrow(PyObject* p) noexcept {
    Py_XINCREF(p);
    return Ref(p);
  }
  Ref(const Ref& o) noexcept : p_(o.p_) { Py_XINCREF(p_); }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(const Ref& o) noexcept {
    Ref copy(o);
    swap(copy);
    return *this;
  }
  Ref& operator=(Ref&& o) noexcept {
    Ref moved(std::move(o));
    swap(moved);
    return *this;
  }
  ~Ref() {
    if (p_) release_reference(p_);
  }

  PyObject* get() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // Hands the reference to the caller.
  [[nodiscard]] PyObject* release() noexcept { return std::exchange(p_, nullptr); }
  void reset() noexcept { Ref().swap(*this); }
  void swap(Ref& o) noexcept { std::swap(p_, o.p_); }

 private:
  explicit Ref(PyObject* p) noexcept : p_(p) {}
  PyObject* p_ = nullptr;
};

// Holds the interpreter lock for a scope, taking it if the caller does not
// already hold it (re-entrant, so callers inside the interpreter pay only the bookkeeping).
class InterpreterLock {
 public:
  InterpreterLock() noexcept : state_(PyGILState_Ensure()) {}
  InterpreterLock(const InterpreterLock&) = delete;
  InterpreterLock& operator=(const InterpreterLock&) = delete;
  ~InterpreterLock() {
    if (!thread_dying()) PyGILState_Release(state_);
  }

 private:
  PyGILState_STATE state_;
};

inline Ref new_bool(bool value) noexcept { return Ref::borrow(value ? Py_True : Py_False); }

}  // namespace vantrel::py
