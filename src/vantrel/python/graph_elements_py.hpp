#pragma once
// The Python classes Node and Edge, and the conversions other classes use to
// take and hand back graph elements. A Python object holds its record by value:
// records handed over are copies, never a graph's stored element.
#include <Python.h>

#include "vantrel/graph/edge.hpp"
#include "vantrel/graph/node.hpp"
#include "vantrel/runtime/boundary.hpp"
#include "vantrel/python/classes.hpp"

namespace vantrel::py {

extern ClassSlot node_class;
extern ClassSlot edge_class;

bool is_node(PyObject* obj) noexcept;
bool is_edge(PyObject* obj) noexcept;

// The record held by a Node / Edge object; `obj` must be one (is_node / is_edge).
const Node& node_record(PyObject* obj) noexcept;
const Edge& edge_record(PyObject* obj) noexcept;

// A copy of the node or edge held by `obj`; otherwise TypeError
// "argument 'param' must be Node, not int".
PyResult<Node> node_argument(PyObject* obj, const char* param);
PyResult<Edge> edge_argument(PyObject* obj, const char* param);

// New Python objects holding the given records (pass a copy: Node::clone / Edge::clone).
PyResult<Ref> node_to_python(Node node);
PyResult<Ref> edge_to_python(Edge edge);

}  // namespace vantrel::py
