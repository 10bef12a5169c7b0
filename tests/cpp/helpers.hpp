#pragma once
// Shared by the C++ tests: broken and busy locks and their error texts.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>

#include "vantrel/runtime/handle.hpp"
#include "vantrel/sync.hpp"

namespace vantrel::testing_helpers {

// Leaves the lock poisoned, as a fault in the middle of a change would.
template <class T>
void poison(RwLock<T>& lock) {
  try {
    auto guard = lock.write("test");
    guard->changing();
    throw std::runtime_error("fault while writing");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(lock.poisoned());
}

inline std::string poisoned(const std::string& label) {
  return "Failed to acquire read lock: 'poisoned lock: another task failed inside' (" + label + ")";
}

inline std::string busy(const std::string& label) {
  return "Failed to acquire read lock: 'lock already held by an operation in progress' (" + label + ")";
}

// Makes the releases put off so far, as the end of a call from the interpreter does.
inline void release_put_off() {
  py::ReleaseScope scope;
  scope.finish();
}

// Runs Python `code` in fresh globals; returns the exec() result (null when it raised).
inline py::Ref exec_python(const char* code, py::Ref& globals) {
  globals = py::Ref::steal(PyDict_New());
  PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
  PyObject* exec = PyDict_GetItemString(PyEval_GetBuiltins(), "exec");
  return py::Ref::steal(PyObject_CallFunction(exec, "sO", code, globals.get()));
}

// Runs `code`, which must bind `result`; returns it.
inline py::Ref run_python(const char* code) {
  py::Ref globals;
  py::Ref done = exec_python(code, globals);
  EXPECT_TRUE(done) << code;
  return py::Ref::borrow(PyDict_GetItemString(globals.get(), "result"));
}

// AddressSanitizer's instrumented frames take several times the stack.
#ifdef __SANITIZE_ADDRESS__
inline constexpr std::size_t sanitizer_stack_scale = 8;
#else
inline constexpr std::size_t sanitizer_stack_scale = 1;
#endif

// Runs `work` (which must not touch Python) on a thread with a small stack
// (256 KiB unless told): a walk that recursed per element would overflow it.
inline void run_with_small_stack(std::function<void()> work, std::size_t stack_size = 256 * 1024) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_size * sanitizer_stack_scale);
  pthread_t thread;
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, trampoline, &work), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// The same for `work` that uses Python: the calling thread lets go of the
// interpreter lock, which `work`'s thread holds while it runs.
inline void run_python_with_small_stack(std::function<void()> work, std::size_t stack_size = 256 * 1024) {
  PyThreadState* saved = PyEval_SaveThread();
  run_with_small_stack(
      [&] {
        PyGILState_STATE state = PyGILState_Ensure();
        py::ReleaseScope scope;  // as a call from the interpreter has
        work();
        scope.finish();
        PyGILState_Release(state);
      },
      stack_size);
  PyEval_RestoreThread(saved);
}

}  // namespace vantrel::testing_helpers
