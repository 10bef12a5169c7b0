/*
 * Reads the whole store under read locks: listings of stored nodes and edges, a Graphviz dot text,
 * a force-graph JSON document and a count summary. Each export walks the node table, then the edge
 * table, and finds an edge's endpoint identifiers in the node table it still holds. It polls for
 * Ctrl-C once per record, and a lock that cannot be read comes back as an error labelled with the
 * export's name.
 */
#include "vantrel/graph/export.hpp"

#include "vantrel/runtime/interrupt.hpp"

namespace vantrel {

namespace {

template <class Value>
void append_text(std::string& out, const Value& value) {
  // Gathers the value's text from the pieces its write_text hands over, with no intermediate
  // string.
  value.write_text([&](std::string_view piece) { out.append(piece); });
}

void append_uid(std::string& out, const ElementId& id) {
  auto hex = id.hex();
  out.append(hex.data(), hex.size());
}

}  // namespace

Result<std::vector<Node>> all_nodes(const Graph& graph) {
  // The read lock is held until the return, so the reserved size matches the records visited.
  VT_TRY(auto table, graph.nodes().read("get all nodes"));
  std::vector<Node> out;
  out.reserve(table->size());
  table->for_each([&](const NodeRecord& record) { out.push_back(record.node); });
  return out;
}

Result<std::vector<Edge>> all_edges(const Graph& graph) {
  VT_TRY(auto table, graph.edges().read("get all edges"));
  std::vector<Edge> out;
  out.reserve(table->size());
  table->for_each([&](const EdgeRecord& record) { out.push_back(record.edge); });
  return out;
}

Result<std::string> to_dot(const Graph& graph) {
  constexpr std::string_view label = "to dot";
  std::string out = "digraph G {\n";
  // Only read locks are held: a large graph's export stops at Ctrl-C.
  SignalPoll poll;
  // This guard lives until the function returns, because the edge loop below looks up endpoint ids
  // in this table by record.start and record.end.
  VT_TRY(auto nodes, graph.nodes().read(label));
  nodes->for_each([&](const NodeRecord& record) {
    poll.step();
    out += " \"";
    append_uid(out, record.id);
    out += "\" [label=\"";
    append_text(out, *record.node.type());
    out += "\", color=\"";
    // A node with a term gives a line such as "<hex>" [label="A", color="red"];.
    out += record.node.term() ? "red" : "blue";
    out += "\"];\n";
  });
  VT_TRY(auto edges, graph.edges().read(label));
  edges->for_each([&](const EdgeRecord& record) {
    poll.step();
    out += " \"";
    append_uid(out, nodes->at(record.start).id);
    out += "\" -> \"";
    append_uid(out, nodes->at(record.end).id);
    out += "\" [label=\"";
    append_text(out, *record.edge.term());
    out += "\"];\n";
  });
  out += "}\n";
  return out;
}

Result<std::string> to_force_graph_json(const Graph& graph) {
  constexpr std::string_view label = "to force graph json";
  using Json = nlohmann::ordered_json;
  Json nodes = Json::array();
  Json links = Json::array();
  SignalPoll poll;  // as in to_dot
  {
    VT_TRY(auto node_table, graph.nodes().read(label));
    node_table->for_each([&](const NodeRecord& record) {
      poll.step();
      nodes.push_back(Json{{"id", record.id.text()},
                           {"label", record.node.type()->text()},
                           {"group", record.node.term() ? "term" : "no_term"}});
    });
    VT_TRY(auto edge_table, graph.edges().read(label));
    edge_table->for_each([&](const EdgeRecord& record) {
      poll.step();
      links.push_back(Json{{"source", node_table->at(record.start).id.text()},
                           {"target", node_table->at(record.end).id.text()},
                           {"label", record.edge.term()->text()}});
    });
  }
  return write_json(Json{{"nodes", std::move(nodes)}, {"links", std::move(links)}}, label);
}

Result<std::string> write_json(const nlohmann::ordered_json& document, std::string_view label) {
  try {
    // Indent -1 gives compact output, and false leaves non-ASCII unescaped; the strict handler
    // throws on invalid UTF-8, which becomes a SerializationError.
    return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::ordered_json::exception& e) {
    return std::unexpected(err::SerializationError{e.what(), std::string(label)});
  }
}

Result<std::string> graph_text(const Graph& graph) {
  std::size_t node_count, edge_count;
  {
    VT_TRY(auto nodes, graph.nodes().read("graph text"));
    node_count = nodes->size();
  }
  {
    VT_TRY(auto edges, graph.edges().read("graph text"));
    edge_count = edges->size();
  }
  return "Graph(" + std::to_string(node_count) + " nodes, " + std::to_string(edge_count) + " edges)";
}

}  // namespace vantrel
