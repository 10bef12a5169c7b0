#include "vantrel/runtime/interrupt.hpp"

#include <Python.h>

#include "vantrel/runtime/handle.hpp"

namespace vantrel {

void poll_signals() {
  py::InterpreterLock lock;  // the callers normally hold it already
  if (PyErr_CheckSignals() < 0) throw Interrupted();
}

}  // namespace vantrel
