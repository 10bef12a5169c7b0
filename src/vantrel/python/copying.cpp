/*
 * Objects that never change answer both copy hooks with a new reference to themselves. Graph's two
 * hooks raise TypeError, and the deep one forwards to the shallow one for its message.
 */
#include "vantrel/python/copying.hpp"

namespace vantrel::py {

PyObject* copy_itself(PyObject* self, PyObject*) noexcept { return Py_NewRef(self); }

PyObject* deepcopy_itself(PyObject* self, PyObject*) noexcept { return Py_NewRef(self); }

PyObject* refuse_graph_copy(PyObject*, PyObject*) noexcept {
  PyErr_SetString(PyExc_TypeError,
                  "cannot copy 'Graph' object: a graph owns its store, which a copy would either share or "
                  "duplicate; make a new Graph instead");
  return nullptr;
}

PyObject* refuse_graph_deepcopy(PyObject* self, PyObject*) noexcept { return refuse_graph_copy(self, nullptr); }

}  // namespace vantrel::py
