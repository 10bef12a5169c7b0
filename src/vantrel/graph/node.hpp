#pragma once
// Nodes: a node stands for a type and may carry a term of that type. Copies
// share the type and the term handle but never the property map.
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

  // Node::clone: a fresh property map holding the same values, an empty cache;
  // LockError "clone property map" when the map cannot be read.
  Result<Node> clone() const;

  // "node:" + the type's identifier.
  std::string_view uid() const;

  // "Node(A)" or "Node(A, a)"; LockError "node text" when the term cannot be read.
  Result<std::string> fmt() const;
};

using SharedNode = std::shared_ptr<RwLock<Node>>;

inline SharedNode share_node(Node node) { return std::make_shared<RwLock<Node>>(std::move(node)); }

// The text of an element held by an error: produced even when its lock is unusable.
std::string element_text(const RwLock<Node>& node);

std::string node_debug(const Node& node);

}  // namespace vantrel
