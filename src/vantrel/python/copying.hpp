#pragma once
// copy.copy and copy.deepcopy of the module's objects. A value that never
// changes is its own copy; classes whose copy means more define their own.
#include <Python.h>

namespace vantrel::py {

// __copy__ (METH_NOARGS) and __deepcopy__ (METH_O, the memo unused): the object itself.
PyObject* copy_itself(PyObject* self, PyObject*) noexcept;
PyObject* deepcopy_itself(PyObject* self, PyObject* memo) noexcept;

// The two entries of a method table, with their docstrings.
constexpr PyMethodDef copy_method(const char* doc) noexcept { return {"__copy__", copy_itself, METH_NOARGS, doc}; }
constexpr PyMethodDef deepcopy_method(const char* doc) noexcept {
  return {"__deepcopy__", deepcopy_itself, METH_O, doc};
}

// A Graph owns its store: a copy could only share it or duplicate it, so
// both refuse with TypeError.
PyObject* refuse_graph_copy(PyObject* self, PyObject*) noexcept;
PyObject* refuse_graph_deepcopy(PyObject* self, PyObject* memo) noexcept;

}  // namespace vantrel::py
