#include "vantrel/runtime/interrupt.hpp"

#include <Python.h>

#include "vantrel/runtime/handle.hpp"

namespace vantrel {

bool signals_pending() {
  py::InterpreterLock lock;
  return PyErr_CheckSignals() < 0;
}

void poll_signals() {
  py::InterpreterLock lock;  // the callers normally hold it already
  if (PyErr_CheckSignals() < 0) throw Interrupted();
}

}  // namespace vantrel
