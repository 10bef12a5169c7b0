#pragma once
// Reading the whole store: listings of element copies and the two text exports.
// Everything here takes read locks only.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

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

// The export's JSON writer: compact; inside strings only '"', '\\' and the
// control characters below U+0020 are escaped; UTF-8 is written unchanged.
// SerializationError (labelled `label`) when the writer fails.
Result<std::string> write_json(const nlohmann::ordered_json& document, std::string_view label);

// "Graph(N nodes, M edges)".
Result<std::string> graph_text(const Graph& graph);

}  // namespace vantrel
