#include "vantrel/patterns/path.hpp"

#include "vantrel/patterns/parsing.hpp"
#include "vantrel/utils/text.hpp"

namespace vantrel {

py::PyResult<PathPattern> PathPattern::parse(std::string_view text) {
  std::string_view t = text::trim(text);
  if (t.empty()) return py::raise_pending(err::InvalidPattern{"", "Pattern cannot be empty"});
  auto tokens = tokenize_pattern(t);
  if (!tokens) return py::raise_pending(tokens.error());

  PathPattern path;
  for (const Token& token : *tokens) {
    if (token.kind == Token::Kind::Edge) {
      auto edge = parse_edge_pattern(token.text);
      if (!edge) return py::pending();
      path.edges.push_back(std::move(*edge));
    } else {
      auto node = parse_node_pattern(token.text);
      if (!node) return py::pending();
      path.nodes.push_back(std::move(*node));
    }
  }
  if (path.nodes.empty())
    return py::raise_pending(err::InvalidPattern{std::string(t), "Pattern must contain at least one node"});
  if (path.edges.size() >= path.nodes.size())
    return py::raise_pending(
        err::InvalidPattern{std::string(t), "Invalid pattern: too many edges for the number of nodes"});
  return path;
}

PathPattern PathPattern::clone() const {
  PathPattern copy;
  copy.nodes.reserve(nodes.size());
  for (const NodePattern& node : nodes) copy.nodes.push_back(node.clone());
  copy.edges.reserve(edges.size());
  for (const EdgePattern& edge : edges) copy.edges.push_back(edge.clone());
  return copy;
}

}  // namespace vantrel
