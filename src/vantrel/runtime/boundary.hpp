#pragma once
// The one guard through which every slot and method body runs: no C++
// exception ever unwinds into the interpreter.
#include <Python.h>

#include <exception>
#include <expected>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

#include "vantrel/errors.hpp"
#include "vantrel/runtime/handle.hpp"
#include "vantrel/runtime/interrupt.hpp"

namespace vantrel::py {

// "A Python exception is pending": the failure of operations that report
// Python exceptions rather than error values.
struct PyErrSet {};
template <class T>
using PyResult = std::expected<T, PyErrSet>;
inline std::unexpected<PyErrSet> pending() { return std::unexpected(PyErrSet{}); }

// The one internal fault with an exception class of its own.
class NotImplementedFailure : public std::exception {
 public:
  explicit NotImplementedFailure(std::string what) : what_(std::move(what)) {}
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  std::string what_;
};

void set_internal_fault(const std::exception* e) noexcept;

// Not noexcept: a thread's forced unwind must pass (see thread_dying). What
// the body let go is released once it has returned, its locks with it.
template <class R, R failure, class F>
R guarded(F&& body) {
  ReleaseScope releases;
  R out = failure;
  try {
    out = body();
  } catch (const Interrupted&) {
    // a signal handler's exception is already pending: handed on as it is
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const NotImplementedFailure& e) {
    PyErr_SetString(PyExc_NotImplementedError, e.what());
  } catch (const std::exception& e) {
    set_internal_fault(&e);
  } catch (...) {
    // The module throws nothing but std::exception: this is a thread being
    // ended (see thread_dying), which must go on. (Catching it by its type
    // would bind a reference to an object that is not there.)
    mark_thread_dying();
    throw;
  }
  releases.finish();
  return out;
}

template <class F>
PyObject* guard(F&& body) {
  return guarded<PyObject*, nullptr>(std::forward<F>(body));
}
template <class F>
int guard_int(F&& body) {
  return guarded<int, -1>(std::forward<F>(body));
}
template <class F>
Py_hash_t guard_hash(F&& body) {
  return guarded<Py_hash_t, -1>(std::forward<F>(body));
}

// Calls into the interpreter that may run Python code, and with it end the
// thread (see thread_dying): the thread is marked before any destructor of
// the caller runs. `f` must own nothing itself.
template <class F>
auto calling(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (...) {  // from C code, only a thread's forced unwind
    mark_thread_dying();
    throw;
  }
}

// PyEval_RestoreThread, after a wait with the interpreter lock released.
inline void restore_thread(PyThreadState* saved) {
  calling([&] { PyEval_RestoreThread(saved); });
}

// The common calls into Python code, each through `calling`.
inline PyObject* call_object(PyObject* callable, PyObject* args) {
  return calling([&] { return PyObject_CallObject(callable, args); });
}
inline PyObject* call_one_argument(PyObject* callable, PyObject* argument) {
  return calling([&] { return PyObject_CallFunctionObjArgs(callable, argument, nullptr); });
}
inline PyObject* rich_compare(PyObject* a, PyObject* b, int op) {
  return calling([&] { return PyObject_RichCompare(a, b, op); });
}
inline int is_true(PyObject* value) {
  return calling([&] { return PyObject_IsTrue(value); });
}

// The object of a PyResult for the interpreter: a new reference, or nullptr with the exception set.
inline PyObject* result(PyResult<Ref> r) noexcept { return r ? r->release() : nullptr; }

// Sets the built-in exception of the error's kind, with the user's exception
// as its __cause__ where the error carries one; a StopRequest raises its
// exception again as it is. Returns nullptr.
PyObject* to_python_exception(const VantrelError& error);

// The same, as the failure of a PyResult.
inline std::unexpected<PyErrSet> raise_pending(const VantrelError& error) {
  to_python_exception(error);
  return pending();
}

// Takes the pending Python exception as a PythonError (no context) that keeps
// it as its cause; a request to stop (an exception that is not an Exception)
// is taken as a StopRequest instead, to be raised again unchanged.
VantrelError from_python_exception();

// Takes the pending Python exception as a StopRequest, whatever its class.
VantrelError unconverted_exception();

// The error of a Result raised as the Python exception of its kind.
template <class T>
PyResult<T> to_py_result(Result<T> r) {
  if (!r) return raise_pending(r.error());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// A Python exception reported by an operation, taken as PythonError: the one
// way domain code turns a PyResult into a Result.
template <class T>
Result<T> from_py_result(PyResult<T> r) {
  if (!r) return std::unexpected(from_python_exception());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// A failed access to the value of one of the module's objects.
VantrelError from_access_failure(std::string_view failure);

}  // namespace vantrel::py
