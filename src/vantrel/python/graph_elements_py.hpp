#pragma once
// The Python classes Node and Edge, and the conversions other classes use to
// take and hand back graph elements. The objects are the elements themselves
// (graph/element.hpp); what Python code is handed is always a new object.
#include <Python.h>

#include "vantrel/graph/element.hpp"
#include "vantrel/runtime/boundary.hpp"
#include "vantrel/python/classes.hpp"

namespace vantrel::py {

extern ClassSlot node_class;
extern ClassSlot edge_class;

bool is_node(PyObject* obj) noexcept;
bool is_edge(PyObject* obj) noexcept;

// The node or edge `obj` is (objects never change: it is its own copy);
// otherwise TypeError "argument 'param' must be Node, not int".
PyResult<Node> node_argument(PyObject* obj, const char* param);
PyResult<Edge> edge_argument(PyObject* obj, const char* param);

// New Python objects equal to the given elements: what Python code is handed.
PyResult<Ref> node_to_python(const Node& node);
PyResult<Ref> edge_to_python(const Edge& edge);

}  // namespace vantrel::py
