#pragma once
// The graph store: nodes by identifier, edges by identifier, and the constants
// that give new nodes their terms.
//
// Both tables keep insertion order, so listings, exports, propagation and
// matching come out the same from run to run. Records live in chunks (their
// slots never move), are found through an index by identifier, and are
// listed through a chain in insertion order. Beside the edges, the edge table
// keeps, per node slot, the chains of edges that start and end there, in
// insertion order: propagation, node removal and path matching cost the
// degree of a node, not the size of the graph.
//
// Every operation takes the locks it needs and makes every check that can fail
// (lookups, type checks, Python code, a constant's answer) before its first
// change, so that a refused or failed operation changes nothing; the change
// itself runs no Python code and releases nothing (what leaves the store is
// released once the locks are), so the collector, which may run whenever
// Python code does, always finds the tables whole. The store never holds an
// edge whose start or end it does not hold.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/errors.hpp"
#include "vantrel/graph/element.hpp"
#include "vantrel/sync.hpp"
#include "vantrel/typing/constants.hpp"
#include "vantrel/typing/term.hpp"
#include "vantrel/utils/uid.hpp"

namespace vantrel {

inline constexpr std::uint32_t no_slot = 0xFFFFFFFFu;

// A doubly linked chain of records, by slot: its ends, and in each record the
// links to its neighbours (a record may be in several chains).
struct ChainLinks {
  std::uint32_t prev = no_slot, next = no_slot;
};
struct Chain {
  std::uint32_t head = no_slot, tail = no_slot;
  std::uint32_t count = 0;

  // Appends the record in `slot`; `links(slot)` gives a record's links in this chain.
  template <class Links>
  void append(std::uint32_t slot, Links&& links) noexcept {
    ChainLinks& l = links(slot);
    l.prev = tail;
    l.next = no_slot;
    if (tail != no_slot) {
      links(tail).next = slot;
    } else {
      head = slot;
    }
    tail = slot;
    ++count;
  }
  template <class Links>
  void unlink(std::uint32_t slot, Links&& links) noexcept {
    ChainLinks& l = links(slot);
    if (l.prev != no_slot) {
      links(l.prev).next = l.next;
    } else {
      head = l.next;
    }
    if (l.next != no_slot) {
      links(l.next).prev = l.prev;
    } else {
      tail = l.prev;
    }
    --count;
  }
};

// A stored node notes its slot, so that a reader holding the node finds its
// record without a search; edges need no such note.
inline void note_slot(const Node& node, std::uint32_t slot) noexcept {
  if (node) node.note_stored_at(slot);
}
inline void note_slot(const Edge&, std::uint32_t) noexcept {}

// Records in fixed chunks, slots reused after removal, listed in insertion
// order, found by identifier. `Record` has: id, element(), seq, order.

template <class Record>
class RecordTable {
 public:
  RecordTable() = default;
  RecordTable(const RecordTable&) = delete;
  RecordTable& operator=(const RecordTable&) = delete;
  RecordTable(RecordTable&&) noexcept = default;
  RecordTable& operator=(RecordTable&&) noexcept = default;

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // One more than the highest slot a record can have now.
  std::size_t slots() const noexcept { return chunks_.size() << chunk_bits; }

  // The slot holding the identifier, or no_slot.
  std::uint32_t find(const ElementId& id) const noexcept;
  Record& at(std::uint32_t slot) noexcept { return chunks_[slot >> chunk_bits][slot & chunk_mask]; }
  const Record& at(std::uint32_t slot) const noexcept { return chunks_[slot >> chunk_bits][slot & chunk_mask]; }

  // Iteration in insertion order.
  class const_iterator {
   public:
    using value_type = Record;
    using reference = const Record&;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;
    const_iterator() = default;
    const_iterator(const RecordTable* table, std::uint32_t slot) noexcept : table_(table), slot_(slot) {}
    reference operator*() const noexcept { return table_->at(slot_); }
    const Record* operator->() const noexcept { return &table_->at(slot_); }
    const_iterator& operator++() noexcept {
      slot_ = table_->at(slot_).order.next;
      return *this;
    }
    bool operator==(const const_iterator& o) const noexcept { return slot_ == o.slot_; }
    std::uint32_t slot() const noexcept { return slot_; }

   private:
    const RecordTable* table_ = nullptr;
    std::uint32_t slot_ = no_slot;
  };
  const_iterator begin() const noexcept { return {this, order_.head}; }
  const_iterator end() const noexcept { return {this, no_slot}; }

  // Calls f(record) in insertion order.
  template <class F>
  void for_each(F&& f) const {
    for (std::uint32_t s = order_.head; s != no_slot; s = at(s).order.next) f(at(s));
  }

  // How many records hold an element that the collector tracks.
  std::size_t tracked() const noexcept { return tracked_; }

  // Puts `element` in the record in `slot` in place of its own, which is returned.
  template <class Element>
  Element replace(std::uint32_t slot, Element element) noexcept {
    Record& r = at(slot);
    tracked_ += element.tracked();
    tracked_ -= r.element().tracked();
    note_slot(element, slot);
    return std::exchange(r.element(), std::move(element));
  }

  // Makes room for one more record, so that insert() cannot fail.
  void reserve_one();
  // Appends a record (after reserve_one); returns its slot. noexcept by then.
  std::uint32_t insert(Record record) noexcept;
  // Unlinks the record and frees its slot; the record's element is moved out.
  Record erase(std::uint32_t slot) noexcept;

  // Every record's element, in insertion order, handed out; the table is left empty.
  template <class F>
  void drain(F&& f) {
    for (std::uint32_t s = order_.head; s != no_slot; s = at(s).order.next) f(at(s));
    *this = RecordTable();
  }

 private:
  static constexpr std::uint32_t chunk_bits = 10;
  static constexpr std::uint32_t chunk_mask = (1u << chunk_bits) - 1;

  std::uint32_t probe_start(const ElementId& id) const noexcept {
    return static_cast<std::uint32_t>(id.hash()) & (static_cast<std::uint32_t>(index_.size()) - 1);
  }
  void grow_index();
  void index_insert(std::uint32_t slot) noexcept;
  void index_erase(const ElementId& id) noexcept;

  std::vector<std::unique_ptr<Record[]>> chunks_;
  std::uint32_t capacity_ = 0;  // slots in the chunks
  std::uint32_t used_ = 0;      // slots ever handed out
  std::vector<std::uint32_t> free_;
  std::vector<std::uint32_t> index_;  // slot + 1, 0 for empty; open addressing, linear probing
  Chain order_;  // insertion order
  std::size_t size_ = 0;
  std::size_t tracked_ = 0;
  std::uint64_t next_seq_ = 0;
};

struct NodeRecord {
  ElementId id;
  Node node;
  std::uint64_t seq = 0;
  ChainLinks order;

  Node& element() noexcept { return node; }
  const Node& element() const noexcept { return node; }
};

struct EdgeRecord {
  ElementId id;
  Edge edge;
  std::uint64_t seq = 0;
  ChainLinks order;
  std::uint32_t start = no_slot, end = no_slot;  // node slots
  ChainLinks out, in;  // in the chains of the edges leaving `start`, arriving at `end`

  Edge& element() noexcept { return edge; }
  const Edge& element() const noexcept { return edge; }
};

using NodeTable = RecordTable<NodeRecord>;

// The slot of the stored node with the node's identifier, or no_slot.
inline std::uint32_t find_node(const NodeTable& table, const Node& node) {
  std::uint32_t noted = node.stored_at();
  if (noted < table.slots() && table.at(noted).node == node) return noted;
  return table.find(node.id());
}

class EdgeTable {
 public:
  const RecordTable<EdgeRecord>& records() const noexcept { return records_; }
  auto begin() const noexcept { return records_.begin(); }
  auto end() const noexcept { return records_.end(); }
  std::size_t size() const noexcept { return records_.size(); }
  std::size_t tracked() const noexcept { return records_.tracked(); }
  std::uint32_t find(const ElementId& id) const noexcept { return records_.find(id); }
  const EdgeRecord& at(std::uint32_t slot) const noexcept { return records_.at(slot); }
  template <class F>
  void for_each(F&& f) const {
    records_.for_each(f);
  }

  // The edges that start (end) at the node slot, in insertion order.
  template <class F>
  void for_each_out(std::uint32_t node, F&& f) const;
  template <class F>
  void for_each_in(std::uint32_t node, F&& f) const;
  // Both, merged in insertion order; a self-loop comes once, as outgoing.
  // f(record, outgoing); the second form gives the record's slot instead.
  template <class F>
  void for_each_incident(std::uint32_t node, F&& f) const {
    for_each_incident_slot(node, [&](std::uint32_t slot, bool outgoing) { f(records_.at(slot), outgoing); });
  }
  template <class F>
  void for_each_incident_slot(std::uint32_t node, F&& f) const;
  // The slot of the first edge that starts (ends) at the node, or no_slot.
  std::uint32_t first_out(std::uint32_t node) const noexcept { return node < ends_.size() ? ends_[node].out.head : no_slot; }
  std::uint32_t first_in(std::uint32_t node) const noexcept { return node < ends_.size() ? ends_[node].in.head : no_slot; }
  std::size_t out_degree(std::uint32_t node) const noexcept { return node < ends_.size() ? ends_[node].out.count : 0; }
  std::size_t in_degree(std::uint32_t node) const noexcept { return node < ends_.size() ? ends_[node].in.count : 0; }

  // Room for one more edge between the two node slots.
  void reserve_one(std::uint32_t start, std::uint32_t end);
  void insert(EdgeRecord record) noexcept;
  Edge erase(std::uint32_t slot) noexcept;
  // Replaces the element of a stored edge (same identifier); the old one is handed back.
  Edge replace(std::uint32_t slot, Edge edge) noexcept;
  template <class F>
  void drain(F&& f) {
    records_.drain(f);
    ends_.clear();
  }

 private:
  struct Ends {
    Chain out, in;
  };
  RecordTable<EdgeRecord> records_;
  std::vector<Ends> ends_;  // by node slot
};

// The store. Every operation returns its result or an error.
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
  Gate& gate() noexcept { return gate_; }

  // Inserts `node` (with a constant's term when it has none), then propagates
  // the term of the node passed in. Given `reused`, a node of the same type
  // already stored is no error: `reused` receives it and nothing else happens.
  Result<void> add_node(const Node& node, Node* reused = nullptr);
  // What add_node with `reused` does to a node of `type` without a term when
  // one of that type is stored: that one (an empty Node when there is none),
  // refused as add_node would be; so that none need be made to find it.
  Result<Node> node_to_reuse(const Type& type);
  // The same for the type variable of that name, without making the type.
  Result<Node> node_to_reuse(std::string_view variable);
  // Inserts the edge labelled `term` between the stored nodes with `start`'s
  // and `end`'s identifiers; terms flow into an endpoint whose argument value
  // has no term. The edge inserted is returned.
  Result<Edge> add_edge(TermPtr term, const Node& start, const Node& end, std::optional<PropertyMap> properties);
  // Removes the node and every edge that starts or ends at it; their
  // identifiers go to `removed_edges` when given.
  Result<void> remove_node(const ElementId& id, std::vector<ElementId>* removed_edges = nullptr);
  Result<void> remove_edge(const ElementId& id);
  // Gives the stored node `term`; propagates when it had none. Given
  // `through` (the term handle a query's copy of the node shares with the
  // copies taken with it), writes the term there too, in the same change:
  // only once every check has passed, so that a refused change shows nowhere.
  Result<void> set_node_term(const ElementId& id, TermPtr term, RwLock<TermPtr>* through = nullptr);
  // Propagates `node`'s term through the graph, depth first.
  Result<void> update_node_terms(const Node& node);
  // Replaces the properties of the stored node or edge (`label` names the
  // step in errors); the values replaced are released once the tables are.
  Result<void> set_node_properties(const ElementId& id, const PropertyMap& properties, bool overwrite,
                                   std::string_view label);
  Result<void> set_edge_properties(const ElementId& id, const PropertyMap& properties, bool overwrite,
                                   std::string_view label);

  // The stored node of the identifier (a new reference), or empty.
  Node stored_node(const ElementId& id) const;
  Edge stored_edge(const ElementId& id) const;

  // The collector's visits: the constants' callables and every stored
  // element that it tracks, each reference once.
  int traverse(visitproc visit, void* arg) const noexcept;
  // Empties the store, handing every Python reference it holds to the caller
  // (the collector's clear). False (nothing done) while an operation runs.
  bool clear_for_collector();

 private:
  struct Propagation;

  // add_node up to the insertion: the node as stored; `existed` tells
  // whether it was there already (only with `reuse`).
  Result<Node> insert_node(const Node& node, bool reuse = false, bool* existed = nullptr);
  // add_edge up to the terms that flow: (start, backward term), then (end, forward term).
  struct InsertedEdge {
    Edge edge;
    std::vector<std::pair<ElementId, TermPtr>> flows;
  };
  Result<InsertedEdge> insert_edge(TermPtr term, const Node& start, const Node& end,
                                   std::optional<PropertyMap> properties);
  // set_node_term without its propagation: the node's new term handle when it
  // had none before (null otherwise), and the node as stored now.
  Result<SharedTerm> replace_term(const ElementId& id, TermPtr term, Node& stored,
                                  RwLock<TermPtr>* through = nullptr);

  RwLock<NodeTable> nodes_;
  RwLock<EdgeTable> edges_;
  ConstantsMap constants_;
  Gate gate_;
};

template <class F>
void EdgeTable::for_each_out(std::uint32_t node, F&& f) const {
  if (node >= ends_.size()) return;
  for (std::uint32_t s = ends_[node].out.head; s != no_slot; s = records_.at(s).out.next) f(records_.at(s));
}

template <class F>
void EdgeTable::for_each_in(std::uint32_t node, F&& f) const {
  if (node >= ends_.size()) return;
  for (std::uint32_t s = ends_[node].in.head; s != no_slot; s = records_.at(s).in.next) f(records_.at(s));
}

template <class F>
void EdgeTable::for_each_incident_slot(std::uint32_t node, F&& f) const {
  if (node >= ends_.size()) return;
  std::uint32_t i = ends_[node].out.head, j = ends_[node].in.head;
  while (i != no_slot || j != no_slot) {
    bool take_out = j == no_slot || (i != no_slot && records_.at(i).seq < records_.at(j).seq);
    if (take_out) {
      std::uint32_t slot = i;
      i = records_.at(slot).out.next;
      f(slot, true);
    } else {
      std::uint32_t slot = j;
      const EdgeRecord& record = records_.at(slot);
      j = record.in.next;
      // A self-loop is also in the outgoing chain, at the same position.
      if (record.start != record.end) f(slot, false);
    }
  }
}

}  // namespace vantrel
