#pragma once
// The Python class Query: a recorded list of operations against one graph
// store, and the rows its last run produced.
#include <Python.h>

#include "vantrel/runtime/boundary.hpp"
#include "vantrel/python/classes.hpp"

namespace vantrel::py {

extern ClassSlot query_class;

// A new query on the store object, with no rows and no operations.
PyResult<Ref> new_query(PyObject* store);

}  // namespace vantrel::py
