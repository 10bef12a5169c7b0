#pragma once
// The cycle collector's view of the patterns and operation payloads that hold
// property values, shared by every class that holds them. Each holder owns
// its map by value, so it visits every value it holds once. (Graph elements
// are objects of their own: a holder visits the element.)
#include <Python.h>

#include "vantrel/patterns/path.hpp"

namespace vantrel::py {

// A map owned by value (a pattern's, an operation's): every value is its own reference.
inline int visit_properties(const PropertyMap& map, visitproc visit, void* arg) {
  for (const auto& entry : map) Py_VISIT(entry.value.get());
  return 0;
}

inline int visit_pattern(const NodePattern& pattern, visitproc visit, void* arg) {
  return visit_properties(pattern.properties(), visit, arg);
}

inline int visit_pattern(const EdgePattern& pattern, visitproc visit, void* arg) {
  return visit_properties(pattern.properties(), visit, arg);
}

inline int visit_pattern(const PathPattern& path, visitproc visit, void* arg) {
  for (const NodePattern& node : path.nodes)
    if (int rc = visit_pattern(node, visit, arg)) return rc;
  for (const EdgePattern& edge : path.edges)
    if (int rc = visit_pattern(edge, visit, arg)) return rc;
  return 0;
}

}  // namespace vantrel::py
