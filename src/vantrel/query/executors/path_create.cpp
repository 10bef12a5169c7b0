// Path creation: per row, work out the missing node types and edge terms from
// their neighbours, then create (or reuse) the nodes, then the edges.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <queue>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vantrel/runtime/boundary.hpp"
#include "vantrel/query/executors/create.hpp"
#include "vantrel/query/placeholders.hpp"

namespace vantrel {

namespace {

[[noreturn]] void any_direction_unsupported() {
  throw py::NotImplementedFailure(
      "not yet implemented: the 'any' direction of edges is not supported yet for create.");
}

std::string node_then_edge(const std::string& name) {
  return "Variable '" + name + "' previously assigned to a node has been assigned to an edge";
}

// The function of `term` when it is an application to `argument`.
TermPtr function_applied_to(const TermPtr& term, const TermPtr& argument) {
  const Application* app = term->as_application();
  return app && term_eq(app->argument, argument) ? app->function : nullptr;
}

// The argument of `term` when it is an application of `function`.
TermPtr argument_of(const TermPtr& term, const TermPtr& function) {
  const Application* app = term->as_application();
  return app && term_eq(app->function, function) ? app->argument : nullptr;
}

// What one row has worked out about one pattern of the path. The patterns
// themselves are shared by every row and every run and are never changed.
struct Working {
  TypePtr type;
  TermPtr term;
  std::string placeholder;  // the name of a pattern without a variable
  PropertyName variable;    // the pattern's variable, interned once for every row; empty without one
  // A node's type not made yet: the type variable of this name, which its
  // schema names and the row's context does not bind. Made when something
  // needs the type itself; a lookup of the stored node needs only the name.
  const std::string* unmade = nullptr;
};

class PathCreator {
 public:
  PathCreator(Run& run, const PathPattern& path, bool merge) : run_(run), path_(path), merge_(merge) {
    // The storage of an earlier creator: one element per query should not
    // cost a dozen allocations. A nested call (a constant's callable running
    // a query) takes another one, or fresh vectors.
    auto& pool = spare();
    if (!pool.empty()) {
      buffers_ = std::move(pool.back());
      pool.pop_back();
    }
    nodes_.assign(path.nodes.size(), Working{});
    edges_.assign(path.edges.size(), Working{});
    for (std::size_t i = 0; i < nodes_.size(); ++i)
      if (path.nodes[i].variable()) nodes_[i].variable = PropertyName::intern(*path.nodes[i].variable());
    for (std::size_t i = 0; i < edges_.size(); ++i)
      if (path.edges[i].variable()) edges_[i].variable = PropertyName::intern(*path.edges[i].variable());
  }

  ~PathCreator() {
    // A thread that the interpreter ends holds no interpreter lock: the pool is not its to touch.
    if (py::thread_dying()) return;
    auto& pool = spare();
    if (pool.size() >= max_spare) return;
    path_nodes_.clear();
    nodes_.clear();
    edges_.clear();
    try {
      pool.push_back(std::move(buffers_));
    } catch (const std::bad_alloc&) {
      // Kept for nobody, then: they go with this creator.
    }
  }

  PathCreator(const PathCreator&) = delete;
  PathCreator& operator=(const PathCreator&) = delete;

  Result<void> create(MatchRow& row) {
    for (std::size_t i = 0; i < nodes_.size(); ++i) VT_CHECK(prepare(path_.nodes[i], nodes_[i], row));
    for (std::size_t i = 0; i < edges_.size(); ++i) VT_CHECK(prepare(path_.edges[i], edges_[i], row));
    if (!settled()) {
      // The pass reads and proposes types: it gets them all made.
      for (std::size_t i = 0; i < nodes_.size(); ++i)
        if (nodes_[i].unmade) VT_CHECK(make_type(path_.nodes[i], nodes_[i], row));
      VT_CHECK(resolve());
    }
    VT_CHECK(create_nodes(row));
    VT_CHECK(create_edges(row));
    // Every placeholder given out by this call so far, earlier rows' included.
    erase_placeholders_below(row.bindings, placeholders_);
    return {};
  }

 private:
  template <class Pattern>
  static const std::string& name_of(const Pattern& pattern, const Working& w) {
    return pattern.variable() ? *pattern.variable() : w.placeholder;
  }

  // What the row binds to the pattern's name, and binding it.
  static const QueryResult* bound_to(const MatchRow& row, const Working& w) {
    return w.variable ? row.bindings.find(w.variable) : row.bindings.find(w.placeholder);
  }
  static void bind(MatchRow& row, const Working& w, QueryResult value) {
    if (w.variable) {
      row.bindings.set(w.variable, std::move(value));
    } else {
      row.bindings.set(w.placeholder, std::move(value));
    }
  }

  // The starting type and term of one pattern in this row.
  template <class Pattern>
  Result<void> prepare(const Pattern& pattern, Working& w, const MatchRow& row) {
    w.unmade = nullptr;
    if (!pattern.variable()) {
      w.placeholder = placeholder_name(placeholders_++);
    } else if (const QueryResult* bound = row.bindings.find(w.variable)) {
      w.type = pattern.type() ? *pattern.type() : nullptr;
      w.term = pattern.term() ? *pattern.term() : nullptr;
      return take_bound(pattern, *bound, w);
    }
    if constexpr (std::is_same_v<Pattern, NodePattern>) {
      w.unmade = unbound_type_variable(pattern, row);
      if (w.unmade) {
        w.type = nullptr;
      } else {
        VT_TRY(w.type, pattern_type(pattern, row));
      }
    } else {
      VT_TRY(w.type, pattern_type(pattern, row));
    }
    VT_TRY(w.term, pattern_term(pattern, row, run_.graph));
    if constexpr (std::is_same_v<Pattern, NodePattern>) {
      if (w.unmade && w.term) VT_CHECK(make_type(pattern, w, row));
    }
    if (!w.type && w.term) w.type = w.term->type();
    return {};
  }

  // The name of the type variable that the node's schema is, when the row's
  // context does not bind it: what the schema generates then is that type
  // variable, whatever else happens.
  static const std::string* unbound_type_variable(const NodePattern& pattern, const MatchRow& row) {
    if (pattern.type()) return nullptr;
    const TypeSchema* schema = pattern.type_schema();
    if (!schema) return nullptr;
    const auto* variable = std::get_if<TypePattern::Variable>(&schema->compiled().value);
    if (!variable || row.row_context.find(variable->name)) return nullptr;
    return &variable->name;
  }

  // The type an unmade node type stands for, as the schema generates it.
  static Result<void> make_type(const NodePattern& pattern, Working& w, const MatchRow& row) {
    VT_TRY(w.type, pattern_type(pattern, row));
    w.unmade = nullptr;
    return {};
  }

  // A node variable the row binds: the bound node's type and term.
  static Result<void> take_bound(const NodePattern& pattern, const QueryResult& bound, Working& w) {
    const std::string& name = *pattern.variable();
    const Node* node = std::get_if<Node>(&bound);
    if (!node)
      return std::unexpected(err::InvalidQuery{
          "Variable '" + name + "' previously assigned to an edge has been assigned to a node", "create path 96"});
    w.type = node->type();
    if (node->term()) {
      VT_TRY(auto held, node->term()->read("create path 87"));
      w.term = *held;
    }
    return {};
  }

  // An edge variable the row binds: the bound edge's term and its type.
  static Result<void> take_bound(const EdgePattern& pattern, const QueryResult& bound, Working& w) {
    const std::string& name = *pattern.variable();
    const Edge* edge = std::get_if<Edge>(&bound);
    if (!edge) return std::unexpected(err::InvalidQuery{node_then_edge(name), "create path 144"});
    w.term = edge->term();
    w.type = w.term->type();
    return {};
  }

  // ---- the resolution pass ----
  //
  // One round is the pass itself: the stack starts as every node, then every
  // edge, and items come off its end. A round can leave something learnable
  // (an edge that already had its type and term hands no neighbour back), so
  // rounds repeat, each from that initial order, while the last one filled
  // anything. Fields are only ever filled, once, so every round keeps what
  // the earlier ones set, and the rounds end.
  //
  // An item whose inputs (its neighbours' types and terms) have not changed
  // since it last ran fills nothing, and a node item that fills nothing
  // pushes nothing. So a round takes from its initial order only the items
  // marked dirty, in the same order, and skips the rest: the same result,
  // with work in proportion to what changes rather than to the path's length
  // once per round. Items pushed during a round run as they come.
  //
  // Whether the stack holds an item is asked of counters beside it, never of
  // the stack itself. The initial nodes still to come are all held; a node
  // item is never stacked twice, an edge item can be (one of its pushes skips
  // the question), so edges keep a count.

  struct Item {
    std::size_t position;
    bool edge;
  };

  bool node_held(std::size_t i) const noexcept { return i < sweep_at_ || node_stacked_[i]; }

  void push_node_unless_held(std::size_t i) {
    if (node_held(i)) return;
    node_stacked_[i] = 1;
    stack_.push_back({i, false});
  }

  void push_edge(std::size_t i) {
    ++edge_stacked_[i];
    stack_.push_back({i, true});
  }

  void push_edge_unless_held(std::size_t i) {
    if (edge_stacked_[i] == 0) push_edge(i);
  }

  void mark_node(std::size_t i) {
    if (node_dirty_[i]) return;
    node_dirty_[i] = 1;
    // Still ahead in this round's order, or left for the next round.
    if (i < sweep_at_) {
      sweep_.push(i);
    } else {
      next_nodes_.push_back(i);
    }
  }

  void mark_edge(std::size_t i) {
    if (edge_dirty_[i]) return;
    edge_dirty_[i] = 1;
    next_edges_.push_back(i);
  }

  // A node gained its type (term false) or its term.
  void node_filled(std::size_t i, bool term) {
    filled_ = true;
    if (i > 0) mark_edge(i - 1);
    if (i + 1 < nodes_.size()) mark_edge(i);
    if (!term) return;
    if (i > 0) mark_node(i - 1);
    if (i + 1 < nodes_.size()) mark_node(i + 1);
  }

  void edge_filled(std::size_t i) {
    filled_ = true;
    mark_node(i);
    mark_node(i + 1);
  }

  // The dirty items of a list, once each, last first.
  template <class Flags>
  static void dirty_last_first(std::vector<std::size_t>& items, const Flags& dirty) {
    std::erase_if(items, [&](std::size_t i) { return !dirty[i]; });
    std::sort(items.begin(), items.end(), std::greater<>());
    items.erase(std::unique(items.begin(), items.end()), items.end());
  }

  // Whether the pass would find nothing to fill and nothing to refuse: every
  // node has its type and none a term (so no term can be proposed), and every
  // edge has its term and an arrow type and a direction.
  bool settled() const noexcept {
    for (const Working& w : nodes_)
      if ((!w.type && !w.unmade) || w.term) return false;
    for (std::size_t i = 0; i < edges_.size(); ++i) {
      const Working& e = edges_[i];
      if (!e.type || !e.term || !e.type->is_arrow() || path_.edges[i].direction() == EdgeDirection::Any) return false;
    }
    return true;
  }

  Result<void> resolve() {
    const std::size_t n = nodes_.size(), m = edges_.size();
    node_dirty_.assign(n, 1);
    edge_dirty_.assign(m, 1);
    node_stacked_.assign(n, 0);
    edge_stacked_.assign(m, 0);
    next_nodes_.resize(n);
    for (std::size_t i = 0; i < n; ++i) next_nodes_[i] = i;
    next_edges_.resize(m);
    for (std::size_t i = 0; i < m; ++i) next_edges_[i] = i;
    stack_.clear();
    sweep_ = {};
    do {
      filled_ = false;
      round_edges_.swap(next_edges_);
      next_edges_.clear();
      dirty_last_first(round_edges_, edge_dirty_);
      round_nodes_.swap(next_nodes_);
      next_nodes_.clear();
      dirty_last_first(round_nodes_, node_dirty_);
      // The edges first, while every node is still held, so that they push nothing.
      sweep_at_ = n;
      for (std::size_t i : round_edges_) edge_item(i);
      for (std::size_t i : round_nodes_) sweep_.push(i);
      while (!sweep_.empty()) {
        const std::size_t i = sweep_.top();
        sweep_.pop();
        sweep_at_ = i;
        if (!node_dirty_[i]) continue;
        VT_CHECK(node_item(i));
        while (!stack_.empty()) {
          Item item = stack_.back();
          stack_.pop_back();
          if (item.edge) {
            --edge_stacked_[item.position];
            edge_item(item.position);
          } else {
            node_stacked_[item.position] = 0;
            VT_CHECK(node_item(item.position));
          }
        }
      }
      sweep_at_ = 0;
    } while (filled_);
    return {};
  }

  void edge_item(std::size_t i) {
    edge_dirty_[i] = 0;
    const EdgeDirection direction = path_.edges[i].direction();
    Working& e = edges_[i];
    const Working& a = nodes_[i];
    const Working& b = nodes_[i + 1];
    const bool types = a.type && b.type;
    const bool terms = a.term && b.term;
    if (direction == EdgeDirection::Any && (types || terms)) any_direction_unsupported();
    const bool forward = direction == EdgeDirection::Forward;
    const bool changed = !e.type || !e.term;
    // The proposals only ever fill a gap, so they are made only for one.
    bool filled = false;
    if (!e.type && types) {
      e.type = forward ? Type::arrow(a.type, b.type) : Type::arrow(b.type, a.type);
      filled = true;
    }
    if (!e.term && terms) {
      e.term = forward ? function_applied_to(b.term, a.term) : function_applied_to(a.term, b.term);
      filled = filled || e.term;
    }
    if (filled) edge_filled(i);
    if (changed) {
      push_node_unless_held(i);
      push_node_unless_held(i + 1);
    }
  }

  // The type and term that edge `e` proposes for a node; `other` is the node
  // at the edge's other side, `at_end` tells whether the edge, read in its
  // direction, ends at the node being resolved.
  static Result<void> propose(const Working& e, EdgeDirection direction, bool left, const Working& other,
                              const char* label, TypePtr& type, TermPtr& term) {
    const bool at_end = (direction == EdgeDirection::Forward) == left;
    if (e.type) {
      const Arrow* arrow = e.type->as_arrow();
      if (!arrow) return std::unexpected(err::InvalidQuery{"The type of an edge must be an arrow type.", label});
      if (direction == EdgeDirection::Any) any_direction_unsupported();
      type = at_end ? arrow->right : arrow->left;
    }
    if (e.term && other.term) {
      if (direction == EdgeDirection::Any) any_direction_unsupported();
      if (at_end) {
        VT_TRY(term, Term::apply(e.term, other.term));
      } else {
        term = argument_of(other.term, e.term);
      }
    }
    return {};
  }

  Result<void> node_item(std::size_t i) {
    node_dirty_[i] = 0;
    const std::size_t n = nodes_.size();
    TypePtr left_type, right_type;
    TermPtr left_term, right_term;
    if (i > 0)
      VT_CHECK(propose(edges_[i - 1], path_.edges[i - 1].direction(), true, nodes_[i - 1], "create path node 223",
                       left_type, left_term));
    if (i + 1 < n)
      VT_CHECK(propose(edges_[i], path_.edges[i].direction(), false, nodes_[i + 1], "create path node 304",
                       right_type, right_term));
    Working& w = nodes_[i];
    bool changed = false;
    if (!w.type && (left_type || right_type)) {
      w.type = left_type ? std::move(left_type) : std::move(right_type);
      node_filled(i, false);
      changed = true;
    }
    if (!w.term && (left_term || right_term)) {
      w.term = left_term ? std::move(left_term) : std::move(right_term);
      node_filled(i, true);
      changed = true;
    }
    if (changed) {
      if (i > 0) push_edge_unless_held(i - 1);
      if (i + 1 < n) push_edge(i);
    }
    return {};
  }

  // ---- creation ----

  Result<void> create_nodes(MatchRow& row) {
    const bool reuse = merge_ || nodes_.size() > 1;
    path_nodes_.clear();
    path_nodes_.reserve(nodes_.size());
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      VT_CHECK(run_.poll());  // a long path stops between its nodes
      const NodePattern& pattern = path_.nodes[i];
      Working& w = nodes_[i];
      if (const QueryResult* bound = bound_to(row, w)) {
        if (const Node* node = std::get_if<Node>(bound)) {
          path_nodes_.push_back(*node);
          continue;
        }
      }
      if (!w.type && !w.unmade)
        return std::unexpected(
            err::InvalidQuery{"could not resolve the type of a node from the provided pattern", "create path 542"});
      if (reuse && !w.term) {
        // Most nodes of a path are stored already: found without making one.
        VT_TRY(Node stored, w.unmade ? run_.graph.node_to_reuse(*w.unmade) : run_.graph.node_to_reuse(*w.type));
        if (stored) {
          bind(row, w, stored);
          path_nodes_.push_back(std::move(stored));
          continue;
        }
      }
      if (w.unmade) VT_CHECK(make_type(pattern, w, row));
      SharedTerm handle = w.term ? share_term(w.term) : nullptr;
      VT_TRY(Node node, Node::create(w.type, std::move(handle), pattern.properties(), pattern.property_names()));
      VT_CHECK(add_or_reuse_node(run_.graph, node, reuse));
      bind(row, w, node);
      path_nodes_.push_back(std::move(node));
    }
    return {};
  }

  Result<void> create_edges(MatchRow& row) {
    for (std::size_t i = 0; i < edges_.size(); ++i) {
      VT_CHECK(run_.poll());
      const EdgePattern& pattern = path_.edges[i];
      const Working& w = edges_[i];
      if (const QueryResult* bound = bound_to(row, w)) {
        if (std::holds_alternative<Edge>(*bound)) continue;
        return std::unexpected(err::InvalidQuery{node_then_edge(name_of(pattern, w)), "create path edge 609"});
      }
      if (!w.term)
        return std::unexpected(
            err::InvalidQuery{"could not resolve the term of an edge from the provided pattern", "create path node 622"});
      // An edge of no direction never gets this far: the pass needs its
      // direction as soon as it has a type, and it has none without a term.
      if (pattern.direction() == EdgeDirection::Any) any_direction_unsupported();
      const bool forward = pattern.direction() == EdgeDirection::Forward;
      const Node& a = path_nodes_[i];
      const Node& b = path_nodes_[i + 1];
      VT_TRY(Edge edge, add_or_reuse_edge(run_.graph, w.term, forward ? a : b, forward ? b : a,
                                          pattern.properties(), merge_));
      bind(row, w, std::move(edge));
    }
    return {};
  }

  Run& run_;
  const PathPattern& path_;
  const bool merge_;
  // The storage a creator hands on to the next one.
  struct Buffers {
    std::vector<Working> nodes, edges;
    std::vector<Item> stack;
    std::vector<std::uint8_t> node_stacked;
    std::vector<std::uint32_t> edge_stacked;
    std::vector<std::uint8_t> node_dirty, edge_dirty;
    std::vector<std::size_t> round_nodes, next_nodes, round_edges, next_edges;
    std::vector<Node> path_nodes;  // empty while spare
  };
  Buffers buffers_;
  std::vector<Working>& nodes_ = buffers_.nodes;
  std::vector<Working>& edges_ = buffers_.edges;
  std::uint64_t placeholders_ = 0;  // shared by every row of the call
  // The resolution pass.
  std::vector<Item>& stack_ = buffers_.stack;
  std::vector<std::uint8_t>& node_stacked_ = buffers_.node_stacked;
  std::vector<std::uint32_t>& edge_stacked_ = buffers_.edge_stacked;
  std::vector<std::uint8_t>& node_dirty_ = buffers_.node_dirty;
  std::vector<std::uint8_t>& edge_dirty_ = buffers_.edge_dirty;
  std::vector<std::size_t>& round_nodes_ = buffers_.round_nodes;
  std::vector<std::size_t>& next_nodes_ = buffers_.next_nodes;
  std::vector<std::size_t>& round_edges_ = buffers_.round_edges;
  std::vector<std::size_t>& next_edges_ = buffers_.next_edges;
  std::priority_queue<std::size_t> sweep_;  // this round's dirty nodes still to come, last first
  std::size_t sweep_at_ = 0;                // the initial nodes below this one are still to come
  bool filled_ = false;
  std::vector<Node>& path_nodes_ = buffers_.path_nodes;

  static constexpr std::size_t max_spare = 4;
  // Never destroyed; the interpreter lock serialises its users.
  static std::vector<Buffers>& spare() {
    static auto* pool = new std::vector<Buffers>();
    return *pool;
  }
};

}  // namespace

Result<void> execute_create_path(Run& run, const PathPattern& path, bool merge) {
  const std::size_t nodes = path.nodes.size();
  const std::size_t edges = path.edges.size();
  if (edges + 1 != nodes)
    return std::unexpected(err::InvalidQuery{"Expected number of edges " +
                                                 std::to_string(static_cast<long long>(nodes) - 1) + " for " +
                                                 std::to_string(nodes) + " nodes, actual number of edges " +
                                                 std::to_string(edges),
                                             "create path 33"});
  if (run.rows.empty()) return {};
  PathCreator creator(run, path, merge);
  // By index: the query is held, so the rows stay put while constants' callables run.
  for (std::size_t r = 0; r < run.rows.size(); ++r) {
    VT_CHECK(run.poll());
    VT_CHECK(creator.create(run.rows[r]));
  }
  return {};
}

}  // namespace vantrel
