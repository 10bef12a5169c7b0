#pragma once
// The Python class Graph and the hidden object that owns a graph store. The
// store is shared by a Graph object and every Query made from it; each of them
// holds a reference to one store object, which is the only one to report the
// store's Python references to the cycle collector.
#include <Python.h>

#include "vantrel/graph/store.hpp"
#include "vantrel/runtime/boundary.hpp"
#include "vantrel/python/classes.hpp"

namespace vantrel::py {

extern ClassSlot graph_class;

bool is_graph(PyObject* obj) noexcept;

// The store object held by a Graph object (`obj` must be one).
PyObject* store_of_graph(PyObject* obj) noexcept;

// The store owned by a store object (emptied, never freed, by the cycle collector).
Graph& store_graph(PyObject* store) noexcept;

}  // namespace vantrel::py
