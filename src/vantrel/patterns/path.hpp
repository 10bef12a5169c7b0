#pragma once
// Path patterns: node and edge patterns in the order they stand in a path.
// Only the order within each list is kept; edge i is read as the edge between
// node i and node i + 1.
#include <string_view>
#include <vector>

#include "vantrel/patterns/edge.hpp"
#include "vantrel/patterns/node.hpp"
#include "vantrel/runtime/boundary.hpp"

namespace vantrel {

struct PathPattern {
  std::vector<NodePattern> nodes;
  std::vector<EdgePattern> edges;

  // "(a)-[r]->(b)". The trimmed text must hold at least one node and fewer
  // edges than nodes; whether they alternate is not checked. A failure is
  // raised as a Python exception.
  static py::PyResult<PathPattern> parse(std::string_view text);

  // Every element copied. Needs the interpreter lock.
  PathPattern clone() const;
};

}  // namespace vantrel
