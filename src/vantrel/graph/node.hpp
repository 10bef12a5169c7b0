#pragma once
// Graph elements. A node stands for a type and may carry a term of that type;
// an edge carries a term of an arrow type and joins the nodes of the arrow's
// two sides. Copies share type, term and endpoints but never the property map.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vantrel/errors.hpp"
#include "vantrel/graph/property_map.hpp"
#include "vantrel/sync.hpp"
#include "vantrel/typing/term.hpp"
#include "vantrel/typing/types.hpp"
#include "vantrel/utils/uid.hpp"

namespace vantrel {

using SharedTerm = std::shared_ptr<RwLock<TermPtr>>;

struct Node {
  Node(TypePtr type, SharedTerm term, SharedPropertyMap properties)
      : type(std::move(type)), term(std::move(term)), properties(std::move(properties)) {}
  // Copies go through clone(): a plain copy would share the property map.
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  Node(Node&&) noexcept = default;
  Node& operator=(Node&&) noexcept = default;

  TypePtr type;
  SharedTerm term;  // null when the node has no term
  SharedPropertyMap properties;
  UidCache uid_cache;

  // Node::new: checks that the term, if any, has the node's type.
  static Result<Node> create(TypePtr type, SharedTerm term, std::optional<PropertyMap> properties);

  // Node::clone: a fresh property map holding the same values, an empty cache.
  // A lock that cannot be taken is an internal fault (LockFailure).
  Node clone() const;

  // "node:" + the type's identifier.
  std::string_view uid() const;

  // "Node(A)" or "Node(A, a)"; LockFailure when the term's lock cannot be read.
  std::string fmt() const;
};

using SharedNode = std::shared_ptr<RwLock<Node>>;

inline SharedNode share_node(Node node) { return std::make_shared<RwLock<Node>>(std::move(node)); }

struct Edge {
  Edge(TermPtr term, SharedNode start, SharedNode end, SharedPropertyMap properties)
      : term(std::move(term)), start(std::move(start)), end(std::move(end)), properties(std::move(properties)) {}
  // Copies go through clone(): a plain copy would share the property map.
  Edge(const Edge&) = delete;
  Edge& operator=(const Edge&) = delete;
  Edge(Edge&&) noexcept = default;
  Edge& operator=(Edge&&) noexcept = default;

  TermPtr term;  // its type is an arrow
  SharedNode start;
  SharedNode end;
  SharedPropertyMap properties;
  UidCache uid_cache;

  // Edge::new: the arrow's left side must be the start's type, its right side the end's.
  static Result<Edge> create(TermPtr term, SharedNode start, SharedNode end, SharedPropertyMap properties);

  Edge clone() const;

  // "edge:" + the term's identifier.
  std::string_view uid() const;

  // "Edge(f: A -> B)"; LockFailure when an endpoint cannot be read.
  std::string fmt() const;
};

using SharedEdge = std::shared_ptr<RwLock<Edge>>;

// The text of an element held by an error: produced even when its lock is unusable.
std::string element_text(const RwLock<Node>& node);
std::string element_text(const RwLock<Edge>& edge);

std::string node_debug(const Node& node);
std::string edge_debug(const Edge& edge);

}  // namespace vantrel
