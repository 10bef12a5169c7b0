#pragma once
// The graph store: nodes by identifier, edges by identifier, and the constants
// that give new nodes their terms. Both maps keep insertion order, so listings,
// exports, propagation and matching come out the same from run to run. Beside
// the edge map, two indexes list the edges that start and end at each node
// identifier, in edge-map order: propagation, node removal and path matching
// cost the degree of a node, not the size of the graph.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vantrel/errors.hpp"
#include "vantrel/graph/edge.hpp"
#include "vantrel/graph/node.hpp"
#include "vantrel/sync.hpp"
#include "vantrel/typing/constants.hpp"
#include "vantrel/typing/term.hpp"
#include "vantrel/utils/ordered_map.hpp"
#include "vantrel/utils/uid.hpp"

namespace vantrel {

// A stored node and its position in insertion order (positions only grow).
struct StoredNode {
  SharedNode node;
  std::uint64_t seq;
  // How many stored edges hold this very handle as an endpoint (a self-loop
  // twice): with the map itself, the holders the store accounts for. The
  // cycle collector's visits need it; only edge insertion and removal change it.
  mutable std::uint32_t edge_holders = 0;
};

// A stored edge. The indexes hold the same record; `removed` tells them that
// the edge has left the map.
struct StoredEdge {
  SharedEdge edge;
  std::uint64_t seq;
  std::string_view start_uid;  // the endpoints' identifiers, cached in the
  std::string_view end_uid;    // endpoint nodes that `edge` keeps alive
  bool removed = false;
};
using EdgeRecord = std::shared_ptr<StoredEdge>;

class NodeTable {
 public:
  const StoredNode* find(std::string_view uid) const noexcept { return map_.find(uid); }
  std::size_t size() const noexcept { return map_.size(); }
  // Iteration in insertion order: entries with `.key` (uid) and `.value` (StoredNode).
  auto begin() const noexcept { return map_.begin(); }
  auto end() const noexcept { return map_.end(); }

  // False when the uid is present.
  bool insert(std::string uid, SharedNode node);
  std::optional<StoredNode> erase(std::string_view uid);
  void clear() noexcept { map_.clear(); }

 private:
  OrderedMap<StoredNode, UidKeyHash> map_;
  std::uint64_t next_seq_ = 0;
};

class EdgeTable {
 public:
  const EdgeRecord* find(std::string_view uid) const noexcept { return map_.find(uid); }
  std::size_t size() const noexcept { return map_.size(); }
  auto begin() const noexcept { return map_.begin(); }
  auto end() const noexcept { return map_.end(); }

  // False when the uid is present. The endpoint identifiers must be views of
  // the identifiers cached in the edge's own endpoint nodes.
  bool insert(std::string uid, SharedEdge edge, std::string_view start_uid, std::string_view end_uid);
  // The removed edge, handed to the caller to release once it holds no lock.
  std::optional<SharedEdge> erase(std::string_view uid);
  void clear() noexcept;

  // The edges that start (end) at the node identifier, in edge-map order.
  template <class F>
  void for_each_out(std::string_view node_uid, F&& f) const;
  template <class F>
  void for_each_in(std::string_view node_uid, F&& f) const;
  // Both, merged in edge-map order; a self-loop comes once, as outgoing.
  // f(record, outgoing).
  template <class F>
  void for_each_incident(std::string_view node_uid, F&& f) const;

  std::size_t out_degree(std::string_view node_uid) const noexcept;
  std::size_t in_degree(std::string_view node_uid) const noexcept;

 private:
  struct Adjacency {
    std::vector<EdgeRecord> out;
    std::vector<EdgeRecord> in;
    std::size_t removed_out = 0;
    std::size_t removed_in = 0;
  };
  const Adjacency* adjacency(std::string_view node_uid) const noexcept;
  void forget(std::string_view node_uid, bool outgoing);

  OrderedMap<EdgeRecord, UidKeyHash> map_;
  std::unordered_map<std::string, Adjacency, UidKeyHash, std::equal_to<>> adjacency_;
  std::uint64_t next_seq_ = 0;
};

// The store. Every operation returns its result or an error; none throws but
// for allocation failure.
class Graph {
 public:
  explicit Graph(ConstantsMap constants) : constants_(std::move(constants)) {}
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;

  RwLock<NodeTable>& nodes() noexcept { return nodes_; }
  RwLock<EdgeTable>& edges() noexcept { return edges_; }
  const RwLock<NodeTable>& nodes() const noexcept { return nodes_; }
  const RwLock<EdgeTable>& edges() const noexcept { return edges_; }
  const ConstantsMap& constants() const noexcept { return constants_; }

  // Inserts a copy of `node` (asking the constants for a term when it has
  // none), then propagates the term of the node passed in.
  Result<void> add_node(const Node& node);
  // Inserts the edge labelled `term` between the stored nodes named by `start`
  // and `end`; terms flow into an endpoint whose argument value has no term.
  Result<Edge> add_edge(TermPtr term, const Node& start, const Node& end, SharedPropertyMap properties);
  // Removes the node and the edges that end at it; their identifiers go to
  // `removed_edges` when given.
  Result<void> remove_node(std::string_view uid, std::vector<std::string>* removed_edges = nullptr);
  Result<void> remove_edge(std::string_view uid);
  // Gives the stored node a copy of `term`; propagates when it had none.
  Result<void> set_node_term(std::string_view uid, TermPtr term);
  // Propagates `node`'s term through the graph, depth first.
  Result<void> update_node_terms(const Node& node);

  // Empties the store, handing every Python reference it holds (constants'
  // callables, property values) to the caller, who releases them: the cycle
  // collector's clear. False (nothing done) when a map is in use.
  bool clear_for_collector() noexcept;

 private:
  struct Propagation;

  // add_node up to the insertion; the copy stored.
  Result<void> insert_node(const Node& node);
  // Counts a stored edge's endpoints as holders of the stored nodes they are (+1) or no longer are (-1).
  static Result<void> count_endpoints(const NodeTable& nodes, const Edge& edge, int delta, std::string_view label);
  // remove_edge; `nodes` is the node map when the caller holds it already. The
  // removed edge goes to `released`, for the caller to drop when it holds no
  // lock: its property values' finalizers may run Python code.
  Result<void> remove_edge(std::string_view uid, const NodeTable* nodes, SharedEdge& released);
  // add_edge up to the terms that flow: (start uid, backward term), then (end uid, forward term).
  struct InsertedEdge {
    Edge edge;
    std::vector<std::pair<std::string, TermPtr>> flows;
  };
  Result<InsertedEdge> insert_edge(TermPtr term, const Node& start, const Node& end, SharedPropertyMap properties);
  // set_node_term without its propagation: the node's new term handle when it
  // had none before (null otherwise), and its type.
  Result<SharedTerm> replace_term(std::string_view uid, TermPtr term, TypePtr& type_out);

  RwLock<NodeTable> nodes_;
  RwLock<EdgeTable> edges_;
  ConstantsMap constants_;
};

template <class F>
void EdgeTable::for_each_out(std::string_view node_uid, F&& f) const {
  if (const Adjacency* a = adjacency(node_uid))
    for (const EdgeRecord& record : a->out)
      if (!record->removed) f(*record);
}

template <class F>
void EdgeTable::for_each_in(std::string_view node_uid, F&& f) const {
  if (const Adjacency* a = adjacency(node_uid))
    for (const EdgeRecord& record : a->in)
      if (!record->removed) f(*record);
}

template <class F>
void EdgeTable::for_each_incident(std::string_view node_uid, F&& f) const {
  const Adjacency* a = adjacency(node_uid);
  if (!a) return;
  std::size_t i = 0, j = 0;
  while (i < a->out.size() || j < a->in.size()) {
    bool take_out = j == a->in.size() || (i < a->out.size() && a->out[i]->seq < a->in[j]->seq);
    if (take_out) {
      const StoredEdge& record = *a->out[i++];
      if (!record.removed) f(record, true);
    } else {
      const StoredEdge& record = *a->in[j++];
      // A self-loop is also in `out`, at the same position.
      if (!record.removed && record.start_uid != record.end_uid) f(record, false);
    }
  }
}

}  // namespace vantrel
