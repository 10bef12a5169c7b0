#include "vantrel/graph/store.hpp"

#include <algorithm>
#include <utility>

namespace vantrel {

// ---- record tables --------------------------------------------------------------------

template <class Record>
std::uint32_t RecordTable<Record>::find(const ElementId& id) const noexcept {
  if (index_.empty()) return no_slot;
  const std::uint32_t mask = static_cast<std::uint32_t>(index_.size()) - 1;
  for (std::uint32_t i = probe_start(id);; i = (i + 1) & mask) {
    std::uint32_t v = index_[i];
    if (v == 0) return no_slot;
    if (at(v - 1).id == id) return v - 1;
  }
}

template <class Record>
void RecordTable<Record>::reserve_one() {
  if (free_.empty() && used_ == capacity_) {
    if (capacity_ >= no_slot - (1u << chunk_bits)) throw std::bad_alloc();  // slots are 32-bit
    chunks_.push_back(std::make_unique<Record[]>(std::size_t{1} << chunk_bits));
    capacity_ += 1u << chunk_bits;
  }
  // A removal must never need memory: the free list has room for every record.
  if (free_.capacity() < size_ + 1) free_.reserve(std::max<std::size_t>(16, 2 * (size_ + 1)));
  if ((size_ + 1) * 2 > index_.size()) grow_index();
}

template <class Record>
void RecordTable<Record>::grow_index() {
  std::size_t n = std::max<std::size_t>(16, index_.size());
  while ((size_ + 1) * 2 > n) n *= 2;
  std::vector<std::uint32_t> fresh(n, 0);
  index_.swap(fresh);
  for (std::uint32_t s = order_.head; s != no_slot; s = at(s).order.next) index_insert(s);
}

template <class Record>
void RecordTable<Record>::index_insert(std::uint32_t slot) noexcept {
  const std::uint32_t mask = static_cast<std::uint32_t>(index_.size()) - 1;
  std::uint32_t i = probe_start(at(slot).id);
  while (index_[i] != 0) i = (i + 1) & mask;
  index_[i] = slot + 1;
}

template <class Record>
void RecordTable<Record>::index_erase(const ElementId& id) noexcept {
  const std::uint32_t mask = static_cast<std::uint32_t>(index_.size()) - 1;
  std::uint32_t hole = probe_start(id);
  while (at(index_[hole] - 1).id != id) hole = (hole + 1) & mask;
  index_[hole] = 0;
  // Backward shift: entries after the hole that could live in it move up,
  // so that no probe sequence is ever broken (and no tombstones are needed).
  for (std::uint32_t j = (hole + 1) & mask; index_[j] != 0; j = (j + 1) & mask) {
    std::uint32_t home = probe_start(at(index_[j] - 1).id);
    bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
    if (stays) continue;
    index_[hole] = index_[j];
    index_[j] = 0;
    hole = j;
  }
}

template <class Record>
std::uint32_t RecordTable<Record>::insert(Record record) noexcept {
  std::uint32_t slot;
  if (!free_.empty()) {
    slot = free_.back();
    free_.pop_back();
  } else {
    slot = used_++;
  }
  record.seq = next_seq_++;
  at(slot) = std::move(record);
  order_.append(slot, [this](std::uint32_t s) -> ChainLinks& { return at(s).order; });
  index_insert(slot);
  ++size_;
  tracked_ += at(slot).element().tracked();
  note_slot(at(slot).element(), slot);
  return slot;
}

template <class Record>
Record RecordTable<Record>::erase(std::uint32_t slot) noexcept {
  Record& r = at(slot);
  order_.unlink(slot, [this](std::uint32_t s) -> ChainLinks& { return at(s).order; });
  index_erase(r.id);
  tracked_ -= r.element().tracked();
  Record out = std::move(r);
  r = Record();
  free_.push_back(slot);  // within the capacity reserve_one() made
  --size_;
  return out;
}

template class RecordTable<NodeRecord>;
template class RecordTable<EdgeRecord>;

// ---- the edge table -------------------------------------------------------------------

void EdgeTable::reserve_one(std::uint32_t start, std::uint32_t end) {
  records_.reserve_one();
  std::size_t need = std::size_t{std::max(start, end)} + 1;
  if (ends_.size() < need) ends_.resize(std::max(need, ends_.size() * 2));
}

void EdgeTable::insert(EdgeRecord record) noexcept {
  std::uint32_t start = record.start, end = record.end;
  std::uint32_t slot = records_.insert(std::move(record));
  ends_[start].out.append(slot, [this](std::uint32_t s) -> ChainLinks& { return records_.at(s).out; });
  ends_[end].in.append(slot, [this](std::uint32_t s) -> ChainLinks& { return records_.at(s).in; });
}

Edge EdgeTable::erase(std::uint32_t slot) noexcept {
  const EdgeRecord& r = records_.at(slot);
  ends_[r.start].out.unlink(slot, [this](std::uint32_t s) -> ChainLinks& { return records_.at(s).out; });
  ends_[r.end].in.unlink(slot, [this](std::uint32_t s) -> ChainLinks& { return records_.at(s).in; });
  return records_.erase(slot).edge;
}

Edge EdgeTable::replace(std::uint32_t slot, Edge edge) noexcept { return records_.replace(slot, std::move(edge)); }

// ---- reading --------------------------------------------------------------------------

Node Graph::stored_node(const ElementId& id) const {
  const NodeTable& table = nodes_.unguarded();
  std::uint32_t slot = table.find(id);
  return slot == no_slot ? Node() : table.at(slot).node;
}

Edge Graph::stored_edge(const ElementId& id) const {
  const EdgeTable& table = edges_.unguarded();
  std::uint32_t slot = table.find(id);
  return slot == no_slot ? Edge() : table.at(slot).edge;
}

// ---- insertion ------------------------------------------------------------------------

Result<Node> Graph::insert_node(const Node& node, bool reuse, bool* existed) {
  const ElementId& id = node.id();
  TermPtr misfit;  // the answer to be stored, of another type: reported once the table is unlocked
  Node stored;
  {
    VT_TRY(auto table, nodes_.write("add node"));
    if (std::uint32_t found = table->find(id); found != no_slot) {
      if (reuse) {
        *existed = true;
        return table->at(found).node;
      }
      return std::unexpected(err::NodeAlreadyExists{"Tried to add a node with a type that already exists.",
                                                    py::Ref::borrow(table->at(found).node.object()),
                                                    py::Ref::borrow(node.copy().object())});
    }
    stored = node;
    if (!node.term()) {
      // Every constant is asked; the last answer is the one stored. The
      // callables run with the node table held for writing, so a query they
      // run on this graph is refused.
      TermPtr answer;
      for (const auto& entry : constants_) {
        VT_TRY(std::optional<TermPtr> given, entry.value.matches(node.type()));
        if (given) answer = std::move(*given);
      }
      if (answer) {
        // A term of another type would break propagation far from its cause.
        if (!type_eq(node.type(), answer->type())) {
          misfit = std::move(answer);
        } else {
          stored = node.with_term(share_term(std::move(answer)));
        }
      }
    }
    if (!misfit) {
      table->reserve_one();
      table.changing();
      table->insert(NodeRecord{id, stored, 0, {}});
    }
  }
  // Texts are made outside the lock: one too large to build fails without harm.
  if (misfit) return std::unexpected(err::TypeMismatch{node.type()->text(), misfit->type()->text(), "new node"});
  return stored;
}

Result<Graph::InsertedEdge> Graph::insert_edge(TermPtr term, const Node& start, const Node& end,
                                               std::optional<PropertyMap> properties) {
  const ElementId& start_id = start.id();
  const ElementId& end_id = end.id();
  VT_TRY(auto nodes, nodes_.read("add edge"));
  VT_TRY(auto edges, edges_.write("add edge"));
  std::uint32_t s = nodes->find(start_id);
  if (s == no_slot) return std::unexpected(err::NodeNotFound{start_id.text(), "add edge"});
  std::uint32_t e = nodes->find(end_id);
  if (e == no_slot) return std::unexpected(err::NodeNotFound{end_id.text(), "add edge"});
  const Node& stored_start = nodes->at(s).node;
  const Node& stored_end = nodes->at(e).node;
  VT_TRY(Edge edge, Edge::create(std::move(term), stored_start, stored_end, std::move(properties)));
  const ElementId& id = edge.id();
  if (std::uint32_t found = edges->find(id); found != no_slot)
    return std::unexpected(err::EdgeAlreadyExists{"Tried to add a node that already exists.",
                                                  py::Ref::borrow(edges->at(found).edge.object()),
                                                  py::Ref::borrow(edge.copy().object())});

  // The terms that flow, worked out before the change; nothing runs between.
  InsertedEdge out{edge, {}};
  std::optional<VantrelError> failure;  // the edge stays stored, as it would after a later failure
  if (!end.term() && stored_start.term()) {
    VT_TRY(auto t, stored_start.term()->read("add edge"));
    auto applied = Term::apply(edge.term(), *t);
    if (applied) {
      out.flows.emplace_back(end_id, std::move(*applied));
    } else {
      failure = std::move(applied).error();
    }
  }
  if (!start.term() && stored_end.term()) {
    VT_TRY(auto t, stored_end.term()->read("add edge"));
    const Application* app = (*t)->as_application();
    // The backward term is given first.
    if (app && term_eq(app->function, edge.term())) out.flows.emplace(out.flows.begin(), start_id, app->argument);
  }
  edges->reserve_one(s, e);
  edges.changing();
  EdgeRecord record;
  record.id = id;
  record.edge = std::move(edge);
  record.start = s;
  record.end = e;
  edges->insert(std::move(record));
  if (failure) return std::unexpected(std::move(*failure));
  return out;
}

namespace {

// Runs a change, then releases what it let go (see ReleaseScope): the
// finalizers of replaced values may run Python code, which may use the graph,
// so they run once the change and its locks are done, on a path where a
// thread's end can unwind.
template <class F>
auto then_release(F&& change) -> decltype(change()) {
  py::ReleaseScope releases;
  auto result = change();
  releases.finish();
  return result;
}

// A stored node's new version, with the stored edges at it remade to hold it.
// Everything is made before the change (which may fail only here), so that
// the change itself only swaps; what it replaces is kept in `released`, which
// the caller drops once the tables are unlocked (finalizers may use the graph).
class NodeSwap {
 public:
  NodeSwap(const EdgeTable& edges, std::uint32_t slot, Node node) : slot_(slot), node_(std::move(node)) {
    edges_.reserve(edges.out_degree(slot) + edges.in_degree(slot));
    edges.for_each_incident_slot(slot, [&](std::uint32_t edge_slot, bool) {
      const EdgeRecord& record = edges.at(edge_slot);
      const Edge& edge = record.edge;
      edges_.emplace_back(edge_slot, edge.with_endpoints(record.start == slot ? node_ : edge.start(),
                                                         record.end == slot ? node_ : edge.end()));
    });
    released_.reserve(edges_.size() + 1);
  }

  void commit(NodeTable& nodes, EdgeTable& edges) noexcept {
    released_.emplace_back(py::Ref::borrow(nodes.replace(slot_, node_).object()));
    for (auto& [edge_slot, edge] : edges_)
      released_.emplace_back(py::Ref::borrow(edges.replace(edge_slot, std::move(edge)).object()));
  }

 private:
  std::uint32_t slot_;
  Node node_;
  std::vector<std::pair<std::uint32_t, Edge>> edges_;
  std::vector<py::Ref> released_;
};

}  // namespace

Result<SharedTerm> Graph::replace_term(const ElementId& id, TermPtr term, Node& stored,
                                       RwLock<TermPtr>* through) {
  return then_release([&]() -> Result<SharedTerm> {
    std::optional<NodeSwap> swap;  // outlives the locks
    VT_TRY(auto nodes, nodes_.write("set node term"));
    VT_TRY(auto edges, edges_.write("set node term"));
    std::uint32_t slot = nodes->find(id);
    if (slot == no_slot) return std::unexpected(err::NodeNotFound{id.text(), "set node term"});
    const Node& old = nodes->at(slot).node;
    bool had_term = old.term() != nullptr;
    SharedTerm handle = share_term(term);
    stored = old.with_term(handle);
    swap.emplace(*edges, slot, stored);
    // Taken last, once nothing that could run Python code is left: copies
    // elsewhere read the handle freely meanwhile.
    std::optional<RwLock<TermPtr>::WriteGuard> written;
    if (through) {
      VT_TRY(auto guard, through->write("execute put"));
      written.emplace(std::move(guard));
    }
    nodes.changing();
    edges.changing();
    if (written) **written = std::move(term);
    swap->commit(*nodes, *edges);
    return had_term ? SharedTerm() : std::move(handle);
  });
}

// ---- propagation ----------------------------------------------------------------------
//
// The cascade runs from an explicit stack of frames in the order a recursive
// walk would take: each new term finishes its own propagation before the next
// queued one starts, and a chain of any length uses no C stack.

struct Graph::Propagation {
  using Flow = std::pair<ElementId, TermPtr>;

  struct Frame {
    // The node whose term propagates (absent: a frame that only delivers flows).
    std::optional<ElementId> id;
    TypePtr type;
    SharedTerm term_handle;
    std::optional<RwLock<TermPtr>::ReadGuard> term_guard;  // held while the frame lives
    TermPtr term;
    enum class Phase : std::uint8_t { Start, Sides, Neighbours, Done } phase = Phase::Start;
    std::vector<Flow> pending;
    std::size_t next = 0;
  };

  Graph& graph;
  std::vector<Frame> stack;
  SignalPoll poll;

  void push_update(const ElementId& id, TypePtr type, SharedTerm term_handle) {
    Frame frame;
    frame.id = id;
    frame.type = std::move(type);
    frame.term_handle = std::move(term_handle);
    stack.push_back(std::move(frame));
  }

  void push_flows(std::vector<Flow> flows) {
    Frame frame;
    frame.phase = Frame::Phase::Done;
    frame.pending = std::move(flows);
    stack.push_back(std::move(frame));
  }

  Result<void> run() {
    while (!stack.empty()) {
      // Between steps nothing is locked for writing: a request to stop ends the walk here.
      poll.step();
      Frame& frame = stack.back();
      if (frame.next < frame.pending.size()) {
        Flow flow = std::move(frame.pending[frame.next++]);
        // A frame with nothing left after its last flow goes now: a chain then
        // keeps one frame alive, not one per node.
        if (frame.next == frame.pending.size() && frame.phase != Frame::Phase::Sides) stack.pop_back();
        Node stored;
        VT_TRY(SharedTerm fresh, graph.replace_term(flow.first, std::move(flow.second), stored));
        // `frame` may be gone or move below: it is not touched again in this round.
        if (fresh) push_update(flow.first, stored.type(), std::move(fresh));
        continue;
      }
      switch (frame.phase) {
        case Frame::Phase::Start: VT_CHECK(start(frame)); break;
        case Frame::Phase::Sides: VT_CHECK(neighbours(frame)); break;
        case Frame::Phase::Neighbours:
        case Frame::Phase::Done: stack.pop_back(); break;
      }
    }
    return {};
  }

  // A node of function type holding a term: the nodes of both sides exist and
  // the term becomes the edge between them.
  Result<void> start(Frame& frame) {
    frame.phase = Frame::Phase::Sides;
    if (!frame.term_handle) {
      frame.phase = Frame::Phase::Done;
      return {};
    }
    VT_TRY(auto guard, frame.term_handle->read("update node terms"));
    frame.term = *guard;
    frame.term_guard.emplace(std::move(guard));
    const Arrow* arrow = frame.type->as_arrow();
    if (!arrow) return {};
    VT_TRY(Node left, side(arrow->left));
    VT_TRY(Node right, side(arrow->right));
    VT_TRY(InsertedEdge inserted, graph.insert_edge(frame.term, left, right, std::nullopt));
    frame.pending = std::move(inserted.flows);
    frame.next = 0;
    return {};
  }

  // The node of one side: inserted without a term, or the stored one as it is.
  Result<Node> side(const TypePtr& type) {
    VT_TRY(Node node, Node::create(type, nullptr, std::nullopt));
    auto inserted = graph.insert_node(node);
    if (inserted) return node;
    auto* exists = std::get_if<err::NodeAlreadyExists>(&inserted.error());
    if (!exists) return std::unexpected(std::move(inserted).error());
    return Node::from(exists->existing.get());
  }

  // A term flows forward along every edge that leaves the node, and the
  // argument of an application back along every edge labelled by its function
  // that ends at it; in insertion order, a self-loop only forward.
  Result<void> neighbours(Frame& frame) {
    frame.phase = Frame::Phase::Neighbours;
    std::vector<Flow> queue;
    {
      VT_TRY(auto nodes, graph.nodes_.read("update node terms"));
      VT_TRY(auto edges, graph.edges_.read("update node terms"));
      std::uint32_t slot = nodes->find(*frame.id);
      if (slot != no_slot) {
        const Application* app = frame.term->as_application();
        std::optional<VantrelError> failure;
        edges->for_each_incident(slot, [&](const EdgeRecord& record, bool outgoing) {
          if (failure) return;
          const Edge& edge = record.edge;
          if (outgoing) {
            auto applied = Term::apply(edge.term(), frame.term);
            if (!applied) {
              failure = std::move(applied).error();
              return;
            }
            queue.emplace_back(nodes->at(record.end).id, std::move(*applied));
          } else if (app && term_eq(app->function, edge.term())) {
            queue.emplace_back(nodes->at(record.start).id, app->argument);
          }
        });
        if (failure) return std::unexpected(std::move(*failure));
      }
    }
    frame.pending = std::move(queue);
    frame.next = 0;
    return {};
  }
};

Result<void> Graph::update_node_terms(const Node& node) {
  if (!node.term()) return {};
  Propagation p{*this, {}, {}};
  p.push_update(node.id(), node.type(), node.term());
  return p.run();
}

namespace {

Result<Node> stored_to_reuse(RwLock<NodeTable>& nodes, const ElementId& id) {
  VT_TRY(auto table, nodes.write("add node"));  // the lock insert_node takes first
  std::uint32_t found = table->find(id);
  return found == no_slot ? Node() : table->at(found).node;
}

}  // namespace

Result<Node> Graph::node_to_reuse(const Type& type) { return stored_to_reuse(nodes_, node_id_of(type)); }

Result<Node> Graph::node_to_reuse(std::string_view variable) {
  return stored_to_reuse(nodes_, node_id_of_variable(variable));
}

Result<void> Graph::add_node(const Node& node, Node* reused) {
  bool existed = false;
  VT_TRY(Node stored, insert_node(node, reused != nullptr, &existed));
  if (existed) {
    *reused = std::move(stored);
    return {};
  }
  return update_node_terms(node);
}

Result<Edge> Graph::add_edge(TermPtr term, const Node& start, const Node& end, std::optional<PropertyMap> properties) {
  VT_TRY(InsertedEdge inserted, insert_edge(std::move(term), start, end, std::move(properties)));
  if (!inserted.flows.empty()) {
    Propagation p{*this, {}, {}};
    p.push_flows(std::move(inserted.flows));
    VT_CHECK(p.run());
  }
  return std::move(inserted.edge);
}

Result<void> Graph::set_node_term(const ElementId& id, TermPtr term, RwLock<TermPtr>* through) {
  Node stored;
  VT_TRY(SharedTerm fresh, replace_term(id, std::move(term), stored, through));
  if (!fresh) return {};
  Propagation p{*this, {}, {}};
  p.push_update(id, stored.type(), std::move(fresh));
  return p.run();
}

// ---- properties -----------------------------------------------------------------------

namespace {

// The entries after a set: the old ones unless `overwrite`, each given name
// replaced in place or appended.
std::vector<PropertyEntry> updated_entries(Properties old, const PropertyMap& given, bool overwrite) {
  std::vector<PropertyEntry> out;
  out.reserve((overwrite ? 0 : old.size()) + given.size());
  if (!overwrite) out.assign(old.begin(), old.end());
  for (const auto& entry : given) {
    PropertyName name = PropertyName::intern(entry.key);
    auto same = std::find_if(out.begin(), out.end(), [&](const PropertyEntry& e) { return e.name == name; });
    if (same != out.end()) {
      same->value = entry.value;
    } else {
      out.push_back(PropertyEntry{std::move(name), entry.value});
    }
  }
  return out;
}

}  // namespace

Result<void> Graph::set_node_properties(const ElementId& id, const PropertyMap& properties, bool overwrite,
                                        std::string_view label) {
  return then_release([&]() -> Result<void> {
    std::optional<NodeSwap> swap;  // outlives the locks: finalizers of replaced values may use the graph
    VT_TRY(auto nodes, nodes_.write(label));
    VT_TRY(auto edges, edges_.write(label));
    std::uint32_t slot = nodes->find(id);
    if (slot == no_slot) return std::unexpected(err::NodeNotFound{id.text(), "execute set node"});
    const Node& old = nodes->at(slot).node;
    swap.emplace(*edges, slot, old.with_properties(updated_entries(old.properties(), properties, overwrite)));
    nodes.changing();
    edges.changing();
    swap->commit(*nodes, *edges);
    return {};
  });
}

Result<void> Graph::set_edge_properties(const ElementId& id, const PropertyMap& properties, bool overwrite,
                                        std::string_view label) {
  return then_release([&]() -> Result<void> {
    Edge released;
    {
      VT_TRY(auto edges, edges_.write(label));
      std::uint32_t slot = edges->find(id);
      if (slot == no_slot) return std::unexpected(err::EdgeNotFound{id.text(), "execute set edge"});
      const Edge& old = edges->at(slot).edge;
      Edge fresh = old.with_properties(updated_entries(old.properties(), properties, overwrite));
      edges.changing();
      released = edges->replace(slot, std::move(fresh));
    }
    return {};
  });
}

// ---- removal --------------------------------------------------------------------------

Result<void> Graph::remove_edge(const ElementId& id) {
  return then_release([&]() -> Result<void> {
    Edge released;  // dropped last, once the lock is released
    VT_TRY(auto edges, edges_.write("remove edge"));
    std::uint32_t slot = edges->find(id);
    if (slot == no_slot) return std::unexpected(err::EdgeNotFound{id.text(), "edge deletion"});
    edges.changing();
    released = edges->erase(slot);
    return {};
  });
}

Result<void> Graph::remove_node(const ElementId& id, std::vector<ElementId>* removed_edges) {
  return then_release([&]() -> Result<void> {
    // What leaves the store is dropped last, once the locks are released:
    // property values' finalizers may run Python code.
    std::vector<Edge> released_edges;
    Node released_node;
    VT_TRY(auto nodes, nodes_.write("remove node"));
    VT_TRY(auto edges, edges_.write("remove edge"));
    std::uint32_t slot = nodes->find(id);
    if (slot == no_slot) return std::unexpected(err::NodeNotFound{id.text(), "node deletion"});
    // Every edge at the node goes with it, in insertion order, self-loops once.
    std::vector<std::uint32_t> incident;
    incident.reserve(edges->out_degree(slot) + edges->in_degree(slot));
    edges->for_each_incident_slot(slot, [&](std::uint32_t edge_slot, bool) { incident.push_back(edge_slot); });
    released_edges.reserve(incident.size());
    if (removed_edges) removed_edges->reserve(removed_edges->size() + incident.size());
    nodes.changing();
    edges.changing();
    for (std::uint32_t edge_slot : incident) {
      if (removed_edges) removed_edges->push_back(edges->at(edge_slot).id);
      released_edges.push_back(edges->erase(edge_slot));
    }
    released_node = nodes->erase(slot).node;
    return {};
  });
}

// ---- the collector --------------------------------------------------------------------

int Graph::traverse(visitproc visit, void* arg) const noexcept {
  for (const auto& entry : constants_) Py_VISIT(entry.value.func.get());
  // The tables are whole whenever Python code runs (changes run none), so
  // they can be read as they are. Untracked elements need no visit.
  int rc = 0;
  if (nodes_.unguarded().tracked() != 0) nodes_.unguarded().for_each([&](const NodeRecord& record) {
    if (!rc && record.node && record.node.tracked()) rc = visit(record.node.object(), arg);
  });
  if (rc || edges_.unguarded().tracked() == 0) return rc;
  edges_.unguarded().for_each([&](const EdgeRecord& record) {
    if (!rc && record.edge && record.edge.tracked()) rc = visit(record.edge.object(), arg);
  });
  return rc;
}

bool Graph::clear_for_collector() {
  // A store in use is reachable from the caller; this is only a safeguard.
  if (gate_.held() || nodes_.held() || edges_.held()) return false;
  std::vector<py::Ref> released;
  ConstantsMap constants;
  try {
    released.reserve(nodes_.unguarded().size() + edges_.unguarded().size());
  } catch (...) {
    return false;
  }
  edges_.unguarded().drain([&](EdgeRecord& record) { released.emplace_back(py::Ref::borrow(record.edge.object())); });
  nodes_.unguarded().drain([&](NodeRecord& record) { released.emplace_back(py::Ref::borrow(record.node.object())); });
  std::swap(constants, constants_);
  // Everything is released here, with the store already empty.
  return true;
}

}  // namespace vantrel
