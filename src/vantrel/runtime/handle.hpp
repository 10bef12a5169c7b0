#pragma once
// Ref: owns exactly one strong reference. Copying takes a new reference, so
// each copy owns its own; moving transfers it. Every new reference received
// from the C API goes into a Ref on the same line.
#include <Python.h>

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
    if (p_ && !thread_dying()) Py_DECREF(p_);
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
