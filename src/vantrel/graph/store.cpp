#include "vantrel/graph/store.hpp"

#include <utility>

namespace vantrel {

// ---- tables ---------------------------------------------------------------------------

bool NodeTable::insert(std::string uid, SharedNode node) {
  if (!map_.insert(std::move(uid), StoredNode{std::move(node), next_seq_})) return false;
  ++next_seq_;
  return true;
}

std::optional<StoredNode> NodeTable::erase(std::string_view uid) {
  const StoredNode* found = map_.find(uid);
  if (!found) return std::nullopt;
  StoredNode removed = *found;
  map_.erase(uid);
  return removed;
}

bool EdgeTable::insert(std::string uid, SharedEdge edge, std::string_view start_uid, std::string_view end_uid) {
  if (map_.contains(uid)) return false;
  auto record = std::make_shared<StoredEdge>();
  record->seq = next_seq_++;
  record->start_uid = start_uid;
  record->end_uid = end_uid;
  record->edge = std::move(edge);
  auto at = [&](std::string_view node_uid) -> Adjacency& {
    auto it = adjacency_.find(node_uid);
    if (it == adjacency_.end()) it = adjacency_.emplace(std::string(node_uid), Adjacency{}).first;
    return it->second;
  };
  at(record->start_uid).out.push_back(record);
  at(record->end_uid).in.push_back(record);
  map_.insert(std::move(uid), std::move(record));
  return true;
}

void EdgeTable::forget(std::string_view node_uid, bool outgoing) {
  auto it = adjacency_.find(node_uid);
  if (it == adjacency_.end()) return;
  Adjacency& a = it->second;
  std::vector<EdgeRecord>& list = outgoing ? a.out : a.in;
  std::size_t& removed = outgoing ? a.removed_out : a.removed_in;
  // Removed records stay listed until they are the majority, so that removing
  // the edges of a node one by one costs its degree in all.
  if (++removed * 2 > list.size()) {
    std::erase_if(list, [](const EdgeRecord& r) { return r->removed; });
    removed = 0;
  }
  if (a.out.empty() && a.in.empty()) adjacency_.erase(it);
}

std::optional<SharedEdge> EdgeTable::erase(std::string_view uid) {
  const EdgeRecord* found = map_.find(uid);
  if (!found) return std::nullopt;
  EdgeRecord removed = *found;
  map_.erase(uid);
  removed->removed = true;
  forget(removed->start_uid, true);
  forget(removed->end_uid, false);
  // The record may stay in an index until it is compacted away; the edge
  // (and the endpoints its views point into) leaves with the caller now.
  removed->start_uid = removed->end_uid = {};
  return std::exchange(removed->edge, nullptr);
}

void EdgeTable::clear() noexcept {
  for (const auto& entry : map_) entry.value->removed = true;
  adjacency_.clear();
  map_.clear();
}

const EdgeTable::Adjacency* EdgeTable::adjacency(std::string_view node_uid) const noexcept {
  auto it = adjacency_.find(node_uid);
  return it == adjacency_.end() ? nullptr : &it->second;
}

std::size_t EdgeTable::out_degree(std::string_view node_uid) const noexcept {
  const Adjacency* a = adjacency(node_uid);
  return a ? a->out.size() - a->removed_out : 0;
}

std::size_t EdgeTable::in_degree(std::string_view node_uid) const noexcept {
  const Adjacency* a = adjacency(node_uid);
  return a ? a->in.size() - a->removed_in : 0;
}

// ---- insertion ------------------------------------------------------------------------

namespace {

SharedTerm share_term(TermPtr term) { return std::make_shared<RwLock<TermPtr>>(std::move(term)); }

}  // namespace

Result<void> Graph::insert_node(const Node& node) {
  std::string_view uid = node.uid();
  TermPtr misfit;  // a constant's answer of another type, reported once the map is unlocked
  {
    VT_TRY(auto table, nodes_.write("add node"));
    if (const StoredNode* existing = table->find(uid)) {
      VT_TRY(Node fresh, node.clone());
      return std::unexpected(err::NodeAlreadyExists{"Tried to add a node with a type that already exists.",
                                                    existing->node, share_node(std::move(fresh))});
    }
    VT_TRY(Node copy, node.clone());
    if (!copy.term) {
      // Every constant is asked; the last answer stays. The callables run with
      // the node map held for writing, so a query they run on this graph is refused.
      for (const auto& entry : constants_) {
        VT_TRY(std::optional<TermPtr> answer, entry.value.matches(copy.type));
        if (!answer) continue;
        // A term of another type would break propagation far from its cause.
        if (!type_eq(copy.type, (*answer)->type())) {
          misfit = std::move(*answer);
          break;
        }
        copy.term = share_term(std::move(*answer));
      }
    }
    if (!misfit) table->insert(std::string(uid), share_node(std::move(copy)));
  }
  // Texts are made outside the lock: one too large to build fails without breaking the map.
  if (misfit) return std::unexpected(err::TypeMismatch{node.type->text(), misfit->type()->text(), "new node"});
  return {};
}

Result<Graph::InsertedEdge> Graph::insert_edge(TermPtr term, const Node& start, const Node& end,
                                               SharedPropertyMap properties) {
  SharedNode stored_start, stored_end;
  {
    VT_TRY(auto table, nodes_.read("add edge"));
    const StoredNode* s = table->find(start.uid());
    if (!s) return std::unexpected(err::NodeNotFound{std::string(start.uid()), "add edge"});
    const StoredNode* e = table->find(end.uid());
    if (!e) return std::unexpected(err::NodeNotFound{std::string(end.uid()), "add edge"});
    stored_start = s->node;
    stored_end = e->node;
  }
  VT_TRY(Edge edge, Edge::create(std::move(term), stored_start, stored_end, std::move(properties)));
  // Identifiers follow the types and never change: the indexes keep views of
  // the ones cached in the stored endpoints, which the edge keeps alive.
  std::string_view start_uid, end_uid;
  {
    VT_TRY(auto s, stored_start->read("add edge"));
    start_uid = s->uid();
    VT_TRY(auto e, stored_end->read("add edge"));
    end_uid = e->uid();
  }
  {
    std::string_view uid = edge.uid();
    VT_TRY(auto table, edges_.write("add edge"));
    if (const EdgeRecord* existing = table->find(uid)) {
      VT_TRY(Edge fresh, edge.clone());
      return std::unexpected(err::EdgeAlreadyExists{"Tried to add a node that already exists.",
                                                    (*existing)->edge, share_edge(std::move(fresh))});
    }
    VT_TRY(Edge copy, edge.clone());
    table->insert(std::string(uid), share_edge(std::move(copy)), start_uid, end_uid);
  }
  {
    VT_TRY(auto nodes, nodes_.read("add edge"));
    VT_CHECK(count_endpoints(*nodes, edge, +1, "add edge"));
  }

  InsertedEdge out{std::move(edge), {}};
  std::optional<TermPtr> forward, backward;
  {
    VT_TRY(auto s, stored_start->read("add edge"));
    VT_TRY(auto e, stored_end->read("add edge"));
    if (!end.term && s->term) {
      VT_TRY(auto t, s->term->read("add edge"));
      VT_TRY(TermPtr applied, Term::apply(out.edge.term, *t));
      forward = std::move(applied);
    }
    if (!start.term && e->term) {
      VT_TRY(auto t, e->term->read("add edge"));
      const Application* app = (*t)->as_application();
      if (app && term_eq(app->function, out.edge.term)) backward = app->argument;
    }
  }
  // The backward term is given first.
  if (backward) out.flows.emplace_back(std::string(start.uid()), std::move(*backward));
  if (forward) out.flows.emplace_back(std::string(end.uid()), std::move(*forward));
  return out;
}

Result<SharedTerm> Graph::replace_term(std::string_view uid, TermPtr term, TypePtr& type_out) {
  VT_TRY(auto table, nodes_.read("set node term"));
  const StoredNode* stored = table->find(uid);
  if (!stored) return std::unexpected(err::NodeNotFound{std::string(uid), "set node term"});
  VT_TRY(auto node, stored->node->write("set node term"));
  bool had_term = node->term != nullptr;
  node->term = share_term(std::move(term));
  type_out = node->type;
  if (had_term) return SharedTerm();
  return node->term;
}

// ---- propagation ----------------------------------------------------------------------
//
// The cascade runs from an explicit stack of frames in the order a recursive
// walk would take: each new term finishes its own propagation before the next
// queued one starts, and a chain of any length uses no C stack.

struct Graph::Propagation {
  using Flow = std::pair<std::string, TermPtr>;

  struct Frame {
    // The node whose term propagates (empty uid: a frame that only delivers flows).
    std::string uid;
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

  void push_update(std::string uid, TypePtr type, SharedTerm term_handle) {
    Frame frame;
    frame.uid = std::move(uid);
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
      Frame& frame = stack.back();
      if (frame.next < frame.pending.size()) {
        Flow flow = std::move(frame.pending[frame.next++]);
        // A frame with nothing left after its last flow goes now: a chain then
        // keeps one frame alive, not one per node.
        if (frame.next == frame.pending.size() && frame.phase != Frame::Phase::Sides) stack.pop_back();
        TypePtr type;
        VT_TRY(SharedTerm fresh, graph.replace_term(flow.first, std::move(flow.second), type));
        // `frame` may be gone or move below: it is not touched again in this round.
        if (fresh) push_update(std::move(flow.first), std::move(type), std::move(fresh));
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
    VT_TRY(InsertedEdge inserted, graph.insert_edge(frame.term, left, right, nullptr));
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
    SharedNode existing = exists->existing;
    VT_TRY(auto guard, existing->read("update node terms"));
    return guard->clone();
  }

  // A term flows forward along every edge that leaves the node, and the
  // argument of an application back along every edge labelled by its function
  // that ends at it; in edge-map order, a self-loop only forward.
  Result<void> neighbours(Frame& frame) {
    frame.phase = Frame::Phase::Neighbours;
    std::vector<Flow> queue;
    {
      VT_TRY(auto table, graph.edges_.read("update node terms"));
      const Application* app = frame.term->as_application();
      std::optional<VantrelError> failure;
      table->for_each_incident(frame.uid, [&](const StoredEdge& record, bool outgoing) {
        if (failure) return;
        auto fail = [&](VantrelError e) { failure = std::move(e); };
        auto edge = record.edge->read("update node terms");
        if (!edge) return fail(std::move(edge).error());
        auto s = (*edge)->start->read("update node terms");
        if (!s) return fail(std::move(s).error());
        auto e = (*edge)->end->read("update node terms");
        if (!e) return fail(std::move(e).error());
        if (outgoing) {
          auto applied = Term::apply((*edge)->term, frame.term);
          if (!applied) return fail(std::move(applied).error());
          queue.emplace_back(std::string(record.end_uid), std::move(*applied));
        } else if (app && term_eq(app->function, (*edge)->term)) {
          queue.emplace_back(std::string(record.start_uid), app->argument);
        }
      });
      if (failure) return std::unexpected(std::move(*failure));
    }
    frame.pending = std::move(queue);
    frame.next = 0;
    return {};
  }
};

Result<void> Graph::update_node_terms(const Node& node) {
  if (!node.term) return {};
  Propagation p{*this, {}};
  p.push_update(std::string(node.uid()), node.type, node.term);
  return p.run();
}

Result<void> Graph::add_node(const Node& node) {
  VT_CHECK(insert_node(node));
  return update_node_terms(node);
}

Result<Edge> Graph::add_edge(TermPtr term, const Node& start, const Node& end, SharedPropertyMap properties) {
  VT_TRY(InsertedEdge inserted, insert_edge(std::move(term), start, end, std::move(properties)));
  if (!inserted.flows.empty()) {
    Propagation p{*this, {}};
    p.push_flows(std::move(inserted.flows));
    VT_CHECK(p.run());
  }
  return std::move(inserted.edge);
}

Result<void> Graph::set_node_term(std::string_view uid, TermPtr term) {
  Propagation p{*this, {}};
  p.push_flows({{std::string(uid), std::move(term)}});
  return p.run();
}

// ---- removal --------------------------------------------------------------------------

Result<void> Graph::count_endpoints(const NodeTable& nodes, const Edge& edge, int delta, std::string_view label) {
  for (const SharedNode* end : {&edge.start, &edge.end}) {
    VT_TRY(auto node, (*end)->read(label));
    const StoredNode* stored = nodes.find(node->uid());
    // An endpoint removed from the map (perhaps stored again since) is not counted.
    if (stored && stored->node == *end) stored->edge_holders += delta;
  }
  return {};
}

Result<void> Graph::remove_edge(std::string_view uid) {
  SharedEdge released;  // dropped last, once every lock below is released
  return remove_edge(uid, nullptr, released);
}

Result<void> Graph::remove_edge(std::string_view uid, const NodeTable* nodes, SharedEdge& released) {
  {
    VT_TRY(auto table, edges_.write("remove edge"));
    std::optional<SharedEdge> removed = table->erase(uid);
    if (!removed) return std::unexpected(err::EdgeNotFound{std::string(uid), "edge deletion"});
    released = std::move(*removed);
  }
  VT_TRY(auto edge, released->read("remove edge"));
  if (nodes) return count_endpoints(*nodes, *edge, -1, "remove edge");
  VT_TRY(auto table, nodes_.read("remove edge"));
  return count_endpoints(*table, *edge, -1, "remove edge");
}

Result<void> Graph::remove_node(std::string_view uid, std::vector<std::string>* removed_edges) {
  // What leaves the store is dropped last, once the locks below are released:
  // property values' finalizers may run Python code.
  std::optional<StoredNode> removed;
  std::vector<SharedEdge> released;
  VT_TRY(auto table, nodes_.write("remove node"));
  removed = table->erase(uid);
  if (!removed) return std::unexpected(err::NodeNotFound{std::string(uid), "node deletion"});
  VT_TRY(auto node_guard, removed->node->read("remove node"));
  (void)node_guard;  // held until the end
  // The edges that end at the node, self-loops included; edges that only start
  // at it stay, holding the removed node.
  std::vector<std::string> ending;
  {
    VT_TRY(auto edges, edges_.read("remove edges matching"));
    std::optional<VantrelError> failure;
    edges->for_each_in(uid, [&](const StoredEdge& record) {
      if (failure) return;
      auto edge = record.edge->read("remove edges matching");
      if (!edge) {
        failure = std::move(edge).error();
        return;
      }
      ending.emplace_back((*edge)->uid());
    });
    if (failure) return std::unexpected(std::move(*failure));
  }
  released.reserve(ending.size());
  for (std::string& edge_uid : ending) {
    VT_CHECK(remove_edge(edge_uid, &*table, released.emplace_back()));
    if (removed_edges) removed_edges->push_back(std::move(edge_uid));
  }
  return {};
}

bool Graph::clear_for_collector() noexcept {
  NodeTable nodes;
  EdgeTable edges;
  ConstantsMap constants;
  {
    auto node_guard = nodes_.try_write();
    if (!node_guard) return false;
    auto edge_guard = edges_.try_write();
    if (!edge_guard) return false;
    std::swap(nodes, **node_guard);
    std::swap(edges, **edge_guard);
    std::swap(constants, constants_);
  }
  // Everything is released here, with the store already empty and unlocked.
  return true;
}

}  // namespace vantrel
