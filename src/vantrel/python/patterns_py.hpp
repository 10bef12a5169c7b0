#pragma once
// The Python classes NodePattern, EdgePattern and PathPattern. Each object
// holds its pattern by value; patterns handed in or out are copies.
#include <Python.h>

#include "vantrel/patterns/edge.hpp"
#include "vantrel/patterns/node.hpp"
#include "vantrel/patterns/path.hpp"
#include "vantrel/runtime/boundary.hpp"
#include "vantrel/python/classes.hpp"

namespace vantrel::py {

extern ClassSlot node_pattern_class;
extern ClassSlot edge_pattern_class;
extern ClassSlot path_pattern_class;

// The pattern held by a NodePattern / EdgePattern / PathPattern object; null for any other object.
const NodePattern* node_pattern_of(PyObject* obj) noexcept;
const EdgePattern* edge_pattern_of(PyObject* obj) noexcept;
const PathPattern* path_pattern_of(PyObject* obj) noexcept;

// New Python objects holding the given patterns (pass a copy: clone()).
PyResult<Ref> node_pattern_to_python(NodePattern pattern);
PyResult<Ref> edge_pattern_to_python(EdgePattern pattern);
PyResult<Ref> path_pattern_to_python(PathPattern pattern);

}  // namespace vantrel::py
