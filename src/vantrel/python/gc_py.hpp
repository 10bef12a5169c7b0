#pragma once
// The cycle collector's view of graph elements, shared by every class that
// holds them. Property values are arbitrary Python objects and may refer back
// to their holder. A holder reports the values of a map only while it is the
// map's one owner: a handle shared with another holder (a copy's endpoints, a
// graph's stored node) would have its references counted once per holder.
// Nothing here waits for a lock or allocates.
#include <Python.h>

#include <utility>

#include "vantrel/graph/edge.hpp"
#include "vantrel/graph/node.hpp"
#include "vantrel/patterns/path.hpp"

namespace vantrel::py {

// Visits the values of `map` when `owners` holders of it are all there are.
inline int visit_map(const SharedPropertyMap& map, long owners, visitproc visit, void* arg) {
  if (!map || map.use_count() != owners) return 0;
  const PropertyMap* values = map->peek();
  if (!values) return 0;  // being rewritten or broken: report nothing, keep everything
  for (const auto& entry : *values) Py_VISIT(entry.value.get());
  return 0;
}

// Empties a map that nobody else holds; the values are released after the map is unlocked.
inline void clear_map(const SharedPropertyMap& map) {
  if (!map || map.use_count() != 1) return;
  PropertyMap taken;
  {
    auto guard = map->try_write();
    if (!guard) return;
    std::swap(taken, **guard);
  }
}

// The endpoints of an edge that the edge alone holds; one node counted once
// when both ends are the same handle.
template <class F>
int for_each_owned_endpoint(const Edge& edge, F&& f) {
  long owners = edge.start == edge.end ? 2 : 1;
  for (const SharedNode* node : {&edge.start, &edge.end}) {
    if (!*node || node->use_count() != owners) continue;
    if (int rc = f(**node)) return rc;
    if (owners == 2) break;
  }
  return 0;
}

// A node or edge held by value (a Python object's record, a query row's copy).
inline int visit_element(const Node& node, visitproc visit, void* arg) {
  return visit_map(node.properties, 1, visit, arg);
}

inline int visit_element(const Edge& edge, visitproc visit, void* arg) {
  if (int rc = visit_map(edge.properties, 1, visit, arg)) return rc;
  return for_each_owned_endpoint(edge, [&](const RwLock<Node>& node) {
    const Node* value = node.peek();
    return value ? visit_map(value->properties, 1, visit, arg) : 0;
  });
}

inline void clear_element(const Node& node) { clear_map(node.properties); }

inline void clear_element(const Edge& edge) {
  clear_map(edge.properties);
  for_each_owned_endpoint(edge, [](const RwLock<Node>& node) {
    if (auto guard = node.try_read()) clear_map((*guard)->properties);
    return 0;
  });
}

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
