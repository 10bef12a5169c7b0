#pragma once
// Reading the whole store: listings of element copies and the two text exports.
// Everything here takes read locks only.
#include <string>
#include <vector>

#include "vantrel/errors.hpp"
#include "vantrel/graph/store.hpp"

namespace vantrel {

// Copies of every stored node / edge, in map order.
Result<std::vector<Node>> all_nodes(const Graph& graph);
Result<std::vector<Edge>> all_edges(const Graph& graph);

// "digraph G {" ... "}": one line per node (red with a term, blue without),
// then one per edge. Labels and identifiers are inserted unchanged.
Result<std::string> to_dot(const Graph& graph);

// {"nodes": [{"id", "label", "group"}...], "links": [{"source", "target", "label"}...]},
// compact, non-ASCII unchanged.
Result<std::string> to_force_graph_json(const Graph& graph);

// "Graph(N nodes, M edges)".
Result<std::string> graph_text(const Graph& graph);

}  // namespace vantrel
