#include "vantrel/graph/export.hpp"

namespace vantrel {

namespace {

template <class T, class Table>
Result<std::vector<T>> copies(const RwLock<Table>& map, std::string_view label) {
  VT_TRY(auto table, map.read(label));
  std::vector<T> out;
  out.reserve(table->size());
  for (const auto& entry : *table) {
    const auto& handle = [&]() -> const std::shared_ptr<RwLock<T>>& {
      if constexpr (std::is_same_v<T, Node>) {
        return entry.value.node;
      } else {
        return entry.value->edge;
      }
    }();
    VT_TRY(auto element, handle->read(label));
    VT_TRY(T copy, element->clone());
    out.push_back(std::move(copy));
  }
  return out;
}

template <class Value>
void append_text(std::string& out, const Value& value) {
  value.write_text([&](std::string_view piece) { out.append(piece); });
}

}  // namespace

Result<std::vector<Node>> all_nodes(const Graph& graph) { return copies<Node>(graph.nodes(), "get all nodes"); }

Result<std::vector<Edge>> all_edges(const Graph& graph) { return copies<Edge>(graph.edges(), "get all edges"); }

Result<std::string> to_dot(const Graph& graph) {
  constexpr std::string_view label = "to dot";
  std::string out = "digraph G {\n";
  VT_TRY(auto nodes, graph.nodes().read(label));
  for (const auto& entry : *nodes) {
    VT_TRY(auto node, entry.value.node->read(label));
    out += " \"";
    out += entry.key;
    out += "\" [label=\"";
    append_text(out, *node->type);
    out += "\", color=\"";
    out += node->term ? "red" : "blue";
    out += "\"];\n";
  }
  VT_TRY(auto edges, graph.edges().read(label));
  for (const auto& entry : *edges) {
    VT_TRY(auto edge, entry.value->edge->read(label));
    VT_TRY(auto start, edge->start->read(label));
    VT_TRY(auto end, edge->end->read(label));
    out += " \"";
    out += start->uid();
    out += "\" -> \"";
    out += end->uid();
    out += "\" [label=\"";
    append_text(out, *edge->term);
    out += "\"];\n";
  }
  out += "}\n";
  return out;
}

Result<std::string> to_force_graph_json(const Graph& graph) {
  constexpr std::string_view label = "to force graph json";
  using Json = nlohmann::ordered_json;
  Json nodes = Json::array();
  {
    VT_TRY(auto table, graph.nodes().read(label));
    for (const auto& entry : *table) {
      VT_TRY(auto node, entry.value.node->read(label));
      nodes.push_back(Json{{"id", entry.key}, {"label", node->type->text()}, {"group", node->term ? "term" : "no_term"}});
    }
  }
  Json links = Json::array();
  {
    VT_TRY(auto table, graph.edges().read(label));
    for (const auto& entry : *table) {
      VT_TRY(auto edge, entry.value->edge->read(label));
      VT_TRY(auto start, edge->start->read(label));
      VT_TRY(auto end, edge->end->read(label));
      links.push_back(Json{{"source", std::string(start->uid())},
                           {"target", std::string(end->uid())},
                           {"label", edge->term->text()}});
    }
  }
  return write_json(Json{{"nodes", std::move(nodes)}, {"links", std::move(links)}}, label);
}

Result<std::string> write_json(const nlohmann::ordered_json& document, std::string_view label) {
  try {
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
