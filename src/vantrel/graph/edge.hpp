#pragma once
// Edges: an edge carries a term of an arrow type and joins the nodes of the
// arrow's two sides. Copies share term and endpoints but never the property map.
#include <memory>
#include <string>
#include <string_view>

#include "vantrel/errors.hpp"
#include "vantrel/graph/node.hpp"
#include "vantrel/graph/property_map.hpp"
#include "vantrel/sync.hpp"
#include "vantrel/typing/term.hpp"
#include "vantrel/utils/uid.hpp"

namespace vantrel {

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

  // Edge::clone: shares term and endpoints, copies the property map.
  Result<Edge> clone() const;

  // "edge:" + the term's identifier.
  std::string_view uid() const;

  // "Edge(f: A -> B)"; LockError "edge text" when an endpoint cannot be read.
  Result<std::string> fmt() const;
};

using SharedEdge = std::shared_ptr<RwLock<Edge>>;

inline SharedEdge share_edge(Edge edge) { return std::make_shared<RwLock<Edge>>(std::move(edge)); }

// The text of an edge held by an error: produced even when a lock is unusable.
std::string element_text(const RwLock<Edge>& edge);

std::string edge_debug(const Edge& edge);

}  // namespace vantrel
