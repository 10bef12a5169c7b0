#include "vantrel/query/executors/match.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vantrel/query/placeholders.hpp"
#include "vantrel/query/where.hpp"
#include "vantrel/runtime/boundary.hpp"
#include "vantrel/runtime/interrupt.hpp"

namespace vantrel {

namespace {

constexpr const char* node_label = "execute match node";
constexpr const char* edge_label = "execute match edge";

// The most rows a failed path step rebuilds to leave the rows its node step
// would have left (see node_step_rows).
constexpr std::size_t max_node_step_rows = std::size_t(1) << 22;

// Whether `rows` rows, each paired with up to `reach` nodes, pass that bound.
bool past_node_step_bound(std::size_t rows, std::size_t reach) noexcept {
  return reach != 0 && rows > max_node_step_rows / reach;
}

// Long scans look for signals every so many steps, where nothing is locked
// for writing: Ctrl-C ends a match with the KeyboardInterrupt as its error.
using Poll = StopPoll<14>;

bool contains(const std::vector<std::string_view>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The context names a pattern's schemas read and bind. A pattern test fails
// other than through Python code only when a name it reads is bound to the
// other kind (a type schema meeting a term, a term schema meeting a type) or
// when a constant is built. Knowing that a test cannot fail so lets a step skip
// tests whose outcome cannot matter and still report the same errors.
class SchemaUse {
 public:
  template <class Pattern>
  explicit SchemaUse(const Pattern& pattern) {
    if (const TypeSchema* schema = pattern.type_schema()) walk(schema->compiled());
    if (const TermSchema* schema = pattern.term_schema()) walk(schema->compiled());
  }

  // The test may add bindings to its context, so it needs a copy of its own.
  bool binds() const noexcept { return !type_captures_.empty() || !term_names_.empty(); }
  const std::vector<std::string_view>& type_names() const noexcept { return type_names_; }
  const std::vector<std::string_view>& type_captures() const noexcept { return type_captures_; }
  const std::vector<std::string_view>& term_names() const noexcept { return term_names_; }

  // Whether a test in `context` may fail other than through Python code.
  // `before`: a pattern tested earlier in the same context, whose bindings count.
  bool may_fail(const Context& context, const SchemaUse* before = nullptr) const {
    if (constants_) return true;
    for (std::string_view name : term_names_) {
      if (contains(type_captures_, name) || (before && contains(before->type_captures_, name))) return true;
      const ContextElement* element = context.find(name);
      if (element && std::holds_alternative<TypePtr>(*element)) return true;
    }
    for (std::string_view name : type_names_) {
      if (before && contains(before->term_names_, name)) return true;
      const ContextElement* element = context.find(name);
      if (element && std::holds_alternative<TermPtr>(*element)) return true;
    }
    return false;
  }

 private:
  // Calls f(part, push) for every part of a parsed schema; push(child) queues a
  // child. Depth follows user text: an explicit stack.
  template <class Pattern, class F>
  static void for_each_part(const Pattern& root, F&& f) {
    std::vector<const Pattern*> stack{&root};
    auto push = [&](const Pattern& child) { stack.push_back(&child); };
    while (!stack.empty()) {
      const Pattern* part = stack.back();
      stack.pop_back();
      f(*part, push);
    }
  }

  void walk(const TypePattern& root) {
    for_each_part(root, [&](const TypePattern& part, auto push) {
      if (const auto* arrow = std::get_if<TypePattern::Arrow>(&part.value)) {
        push(*arrow->left);
        push(*arrow->right);
      } else if (const auto* capture = std::get_if<TypePattern::Capture>(&part.value)) {
        type_names_.push_back(capture->name);
        type_captures_.push_back(capture->name);
        push(*capture->inner);
      } else if (const auto* variable = std::get_if<TypePattern::Variable>(&part.value)) {
        type_names_.push_back(variable->name);
      }
    });
  }

  void walk(const TermPattern& root) {
    for_each_part(root, [&](const TermPattern& part, auto push) {
      if (const auto* application = std::get_if<TermPattern::Application>(&part.value)) {
        push(*application->function);
        push(*application->argument);
      } else if (const auto* variable = std::get_if<TermPattern::Variable>(&part.value)) {
        term_names_.push_back(variable->name);
      } else if (std::holds_alternative<TermPattern::Constant>(part.value)) {
        constants_ = true;
      }
    });
  }

  std::vector<std::string_view> type_names_;     // captures included
  std::vector<std::string_view> type_captures_;  // bound to types by the test
  std::vector<std::string_view> term_names_;     // bound to terms by the test when unbound
  bool constants_ = false;
};

// The context a test runs in: the given one when the pattern cannot bind,
// otherwise a copy that a kept row takes over.
class TestContext {
 public:
  TestContext(Context& base, bool copy) : copy_(copy ? std::optional<Context>(base) : std::nullopt), base_(base) {}
  Context& get() noexcept { return copy_ ? *copy_ : base_; }
  Context take() { return copy_ ? std::move(*copy_) : base_; }

 private:
  std::optional<Context> copy_;
  Context& base_;
};

// Names bound while one edge is tried, before the row that keeps them is
// built: the edge itself and its endpoint nodes. Copies are taken only for rows
// that are kept.
class Pending {
 public:
  struct Entry {
    const PropertyName* name;
    const Node* node;  // null for the edge being tried
    const ElementId* id;
  };

  const Entry* find(const PropertyName& name) const noexcept {
    for (std::size_t i = 0; i < size_; ++i)
      if (*entries_[i].name == name) return &entries_[i];
    return nullptr;
  }

  void set(Entry entry) noexcept {
    for (std::size_t i = 0; i < size_; ++i)
      if (*entries_[i].name == *entry.name) {
        entries_[i] = entry;
        return;
      }
    entries_[size_++] = entry;
  }

  bool empty() const noexcept { return size_ == 0; }

  // Binds every pending element in `bindings`; `edge` is the edge being tried.
  void bind(Bindings& bindings, const Edge& edge) const {
    for (std::size_t i = 0; i < size_; ++i) {
      const Entry& entry = entries_[i];
      if (!entry.node) {
        bindings.set(*entry.name, edge);
      } else {
        bindings.set(*entry.name, *entry.node);
      }
    }
  }

 private:
  std::array<Entry, 3> entries_{};  // the edge and two endpoints at most
  std::size_t size_ = 0;
};

enum class Kind { unbound, node, edge };
struct Lookup {
  Kind kind = Kind::unbound;
  const ElementId* id = nullptr;
};

Lookup look_up(const PropertyName& name, const Bindings& bindings, const Pending& pending) {
  if (const Pending::Entry* entry = pending.find(name)) return {entry->node ? Kind::node : Kind::edge, entry->id};
  const QueryResult* bound = bindings.find(name);
  if (!bound) return {};
  if (const Node* node = std::get_if<Node>(bound)) return {Kind::node, &node->id()};
  return {Kind::edge, &std::get<Edge>(*bound).id()};
}

// The endpoints of an edge, for the steps that bind them.
struct Endpoints {
  Node start, end;
  explicit Endpoints(const Edge& edge) : start(edge.start()), end(edge.end()) {}
};

// match_adjacent_nodes: `a` is tied to the edge's start node, `b` to its end
// node. False when a bound one is another node; unbound ones become pending.
Result<bool> adjacent(const Endpoints& ends, const PropertyName* a, const PropertyName* b, const Bindings& bindings,
                      Pending& pending) {
  for (auto [name, endpoint] : {std::pair{a, &ends.start}, std::pair{b, &ends.end}}) {
    if (!name) continue;
    Lookup found = look_up(*name, bindings, pending);
    if (found.kind == Kind::edge)
      return std::unexpected(err::InvalidQuery{
          "tried to access variable '" + std::string(name->text()) + "' as a node that belongs to an edge", edge_label});
    if (found.kind == Kind::node) {
      if (*found.id != endpoint->id()) return false;
    } else {
      pending.set({name, endpoint, &endpoint->id()});
    }
  }
  return true;
}

// populate_start_and_end_var_from_edge: binds `a` to the start node and `b`
// to the end node; one name for both asks for a self-loop.
bool populate(const Edge& edge, const PropertyName* a, const PropertyName* b, Bindings& bindings) {
  if (a) bindings.set(*a, edge.start());
  if (b) {
    if (a && *a == *b && edge.start().id() != edge.end().id()) return false;
    bindings.set(*b, edge.end());
  }
  return true;
}

// The (start-side, end-side) variable pairs tied to an edge's (start, end)
// nodes, forward before backward.
struct Orientations {
  std::array<std::pair<const PropertyName*, const PropertyName*>, 2> pairs;
  std::size_t size;
};

Orientations orientations(EdgeDirection direction, const PropertyName* s, const PropertyName* t) {
  switch (direction) {
    case EdgeDirection::Forward: return {{{{s, t}, {}}}, 1};
    case EdgeDirection::Backward: return {{{{t, s}, {}}}, 1};
    case EdgeDirection::Any: break;
  }
  return {{{{s, t}, {t, s}}}, 2};
}

// Calls f(record, outgoing) for the edges that start (`out`) or end (`in`) at
// the node, in edge-map order; a self-loop comes once, as outgoing.
template <class F>
void edges_at(const EdgeTable& table, std::uint32_t node, bool out, bool in, F&& f) {
  if (out && in) {
    table.for_each_incident(node, f);
  } else if (out) {
    table.for_each_out(node, [&](const EdgeRecord& record) { f(record, true); });
  } else {
    table.for_each_in(node, [&](const EdgeRecord& record) { f(record, false); });
  }
}

std::size_t degree(const EdgeTable& table, std::uint32_t node, bool out, bool in) {
  return (out ? table.out_degree(node) : 0) + (in ? table.in_degree(node) : 0);
}

bool binds_node(const MatchRow& row, const PropertyName* name) {
  const QueryResult* bound = name ? row.bindings.find(*name) : nullptr;
  return bound && std::holds_alternative<Node>(*bound);
}

bool binds_edge(const MatchRow& row, const PropertyName* name) {
  const QueryResult* bound = name ? row.bindings.find(*name) : nullptr;
  return bound && std::holds_alternative<Edge>(*bound);
}

// The names of a pattern made of names and pairs only, or false when it holds
// anything else (a wildcard, a capture). `halves` gives a pair's two parts,
// the first first.
template <class Pair, class Name, class Pattern, class Halves>
bool names_and_pairs(const Pattern& root, std::vector<std::string_view>& names, Halves halves) {
  std::vector<const Pattern*> stack{&root};
  while (!stack.empty()) {
    const Pattern* part = stack.back();
    stack.pop_back();
    if (const auto* pair = std::get_if<Pair>(&part->value)) {
      auto [first, second] = halves(*pair);
      stack.push_back(second);
      stack.push_back(first);
    } else if (const auto* name = std::get_if<Name>(&part->value)) {
      names.push_back(name->name);
    } else {
      return false;
    }
  }
  return true;
}

// A type pattern of names and arrows.
bool names_and_arrows(const TypePattern& root, std::vector<std::string_view>& names) {
  return names_and_pairs<TypePattern::Arrow, TypePattern::Variable>(
      root, names, [](const TypePattern::Arrow& arrow) { return std::pair{&*arrow.left, &*arrow.right}; });
}

// A term pattern of names and applications.
bool names_and_applications(const TermPattern& root, std::vector<std::string_view>& names) {
  return names_and_pairs<TermPattern::Application, TermPattern::Variable>(
      root, names, [](const TermPattern::Application& application) {
        return std::pair{&*application.function, &*application.argument};
      });
}

// The one node a pattern can match, when its type is exact: an exact type, or
// a type schema of names and arrows, which stands for one type in a context
// where none of its names is bound to a term (a bound name stands for its
// type, an unbound one for the type variable of that name). A node's
// identifier follows from its type, and every other node fails the type
// test, which comes first and can then neither raise nor bind: testing only
// this one node changes no outcome.
class NodeKey {
 public:
  explicit NodeKey(const NodePattern& pattern) {
    if (const TypePtr* type = pattern.type()) {
      fixed_ = node_id_of(**type);
    } else if (const TypeSchema* schema = pattern.type_schema()) {
      if (names_and_arrows(schema->compiled(), names_)) schema_ = &schema->compiled();
    }
  }

  bool exact() const noexcept { return fixed_ || schema_; }
  const std::vector<std::string_view>& names() const noexcept { return names_; }

  // The node's identifier for a test in `context`; nullopt when the type is
  // not exact there.
  std::optional<ElementId> id(const Context& context) const {
    if (fixed_) return fixed_;
    if (!schema_) return std::nullopt;
    bool bound = false;
    for (std::string_view name : names_) {
      if (const ContextElement* element = context.find(name)) {
        if (std::holds_alternative<TermPtr>(*element)) return std::nullopt;
        bound = true;
      }
    }
    if (!bound && plain_) return plain_;
    auto type = TypeSchema::generate_type(*schema_, context);
    if (!type) return std::nullopt;
    ElementId id = node_id_of(**type);
    if (!bound) plain_ = id;
    return id;
  }

  // The identifier shared by the tests in every row's context, or nullopt.
  std::optional<ElementId> common_id(const Rows& rows) const {
    if (!exact()) return std::nullopt;
    std::optional<ElementId> common;
    for (const MatchRow& row : rows) {
      std::optional<ElementId> id = this->id(row.row_context);
      if (!id || (common && *common != *id)) return std::nullopt;
      if (!common) common = std::move(id);
    }
    return common;
  }

 private:
  std::optional<ElementId> fixed_;
  const TypePattern* schema_ = nullptr;
  std::vector<std::string_view> names_;
  mutable std::optional<ElementId> plain_;  // the identifier where no name is bound
};

// The one edge a pattern can match, when its term is exact: an exact term, or
// a term schema of names and applications whose names are all bound to terms
// in the context. An edge's identifier follows from its term. The type test
// runs first: the others are skipped only where it can neither raise nor bind
// a name the term test reads.
class EdgeKey {
 public:
  explicit EdgeKey(const EdgePattern& pattern) : use_(pattern) {
    if (const TermPtr* term = pattern.term()) {
      fixed_ = edge_id_of(**term);
    } else if (const TermSchema* schema = pattern.term_schema()) {
      if (names_and_applications(schema->compiled(), names_)) schema_ = &schema->compiled();
    }
  }

  std::optional<ElementId> id(const Context& context, const ConstantsMap& constants) const {
    if (!fixed_ && !schema_) return std::nullopt;
    if (use_.may_fail(context)) return std::nullopt;
    if (fixed_) return fixed_;
    for (std::string_view name : names_) {
      const ContextElement* element = context.find(name);
      if (!element || !std::holds_alternative<TermPtr>(*element)) return std::nullopt;
    }
    auto term = TermSchema::generate_term(*schema_, context, constants);
    if (!term) return std::nullopt;  // an application whose parts do not fit: left to a scan
    return edge_id_of(**term);
  }

 private:
  SchemaUse use_;
  std::optional<ElementId> fixed_;
  const TermPattern* schema_ = nullptr;
  std::vector<std::string_view> names_;
};

// Orders items by their node's position in insertion order, keeping the
// order of items at one node. When the items are many for the graph, a
// count per node slot and one walk over the nodes beat a sort.
template <class Item>
Result<void> in_node_order(const NodeTable& nodes, std::vector<Item>& items, Poll& poll) {
  if (items.size() < 2) return {};
  if (items.size() * 8 < nodes.size()) {
    std::stable_sort(items.begin(), items.end(),
                     [&](const Item& a, const Item& b) { return nodes.at(a.slot).seq < nodes.at(b.slot).seq; });
    return {};
  }
  // Millions of items take a while: the walks look for Ctrl-C, and the
  // items stay as they are until the last.
  std::uint32_t slots = 0;
  for (const Item& item : items) {
    VT_CHECK(poll.step());
    slots = std::max(slots, item.slot + 1);
  }
  std::vector<std::uint32_t> start(slots, 0);
  for (const Item& item : items) ++start[item.slot];
  std::uint32_t at = 0;
  for (auto it = nodes.begin(); it != nodes.end(); ++it) {
    VT_CHECK(poll.step());
    std::uint32_t slot = it.slot();
    if (slot >= slots || start[slot] == 0) continue;
    std::uint32_t count = start[slot];
    start[slot] = at;
    at += count;
  }
  std::vector<Item> sorted(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    VT_CHECK(poll.step());
    sorted[start[items[i].slot]++] = items[i];
  }
  items.swap(sorted);
  return {};
}

class Matcher {
 public:
  explicit Matcher(Run& run) : graph_(run.graph), rows_(run.rows), constants_(run.graph.constants()) {}

  // The node case: from scratch without rows; otherwise narrowing the rows
  // when one binds `v`, extending them when none does.
  Result<void> node(const NodePattern& pattern, const PropertyName& v) {
    VT_TRY(auto table, graph_.nodes().read(node_label));
    if (rows_.empty()) return fresh_nodes(*table, pattern, v);
    bool bound = std::any_of(rows_.begin(), rows_.end(), [&](const MatchRow& r) { return r.bindings.contains(v); });
    if (bound) return filter_nodes(*table, pattern, v);
    return extend_nodes(*table, pattern, v);
  }

  // The edge case, with the start-side and end-side variables `s` and `t`.
  // `where`: the condition of a where that comes next, or null.
  Result<void> edge(const EdgePattern& pattern, const PropertyName* e, const PropertyName* s, const PropertyName* t,
                    const std::string* where = nullptr) {
    VT_TRY(auto nodes, graph_.nodes().read(edge_label));
    VT_TRY(auto table, graph_.edges().read(edge_label));
    if (rows_.empty()) {
      std::unique_ptr<EarlyFilter> filter;
      if (where && !SchemaUse(pattern).binds()) filter = EarlyFilter::make(*where);
      if (filter) return filtered_fresh_edges(*nodes, *table, pattern, e, s, t, *filter);
      return fresh_edges(*table, pattern, e, s, t);
    }
    return edges_from_rows(*nodes, *table, pattern, e, s, t);
  }

  Result<void> path(const PathPattern& path, const std::string* where) {
    std::size_t n = path.nodes.size(), m = path.edges.size();
    if (n == 0 || m != n - 1)
      return std::unexpected(err::InvalidQuery{"Expected number of edges " + std::to_string(std::int64_t(n) - 1) +
                                                   " for " + std::to_string(n) + " nodes, actual number of edges " +
                                                   std::to_string(m),
                                               "execute match path"});
    // Unnamed elements get placeholder names, nodes first, then edges.
    std::uint64_t placeholders = 0;
    auto name_of = [&](const std::optional<std::string>& variable) {
      return PropertyName::intern(variable ? *variable : placeholder_name(placeholders++));
    };
    std::vector<PropertyName> node_names, edge_names;
    node_names.reserve(n);
    edge_names.reserve(m);
    for (const NodePattern& p : path.nodes) node_names.push_back(name_of(p.variable()));
    for (const EdgePattern& p : path.edges) edge_names.push_back(name_of(p.variable()));

    bool from_scratch = rows_.empty();
    VT_TRY(bool done, from_anchor(path, node_names, edge_names));
    if (done) {
      erase_placeholders(placeholders);
      return {};
    }
    VT_CHECK(node(path.nodes[0], node_names[0]));
    if (where && from_scratch && early_filter_fits(path, node_names, edge_names)) VT_CHECK(filter_early(*where, node_names[0]));
    // A step that finds nothing ends the path: no later step starts afresh.
    for (std::size_t i = 0; i < m && !rows_.empty(); ++i)
      VT_CHECK(step(path.nodes[i + 1], node_names[i + 1], path.edges[i], edge_names[i], node_names[i]));

    erase_placeholders(placeholders);
    return {};
  }

 private:
  void erase_placeholders(std::uint64_t placeholders) {
    if (placeholders > 0)
      for (MatchRow& row : rows_) erase_placeholders_below(row.bindings, placeholders);
  }

  // ---- a path from a later node ---------------------------------------------------

  // A path whose first node is neither bound nor exact, but a later node is,
  // or else an edge whose term is exact (the anchor), is walked from there
  // through the adjacency chains in both directions, and the paths found are
  // put in the order the steps would give them. The steps would test every
  // node and edge; the walk tests only those it reaches, which changes no row
  // as long as no test raises. So that no test can fail other than through
  // Python code, no name may stand for a type in one pattern and a term in
  // another, nor be bound in a row's context to the other kind. When a
  // Python comparison or constant raises, the steps before the one it
  // belongs to are done after all (redo_steps). The names must all differ,
  // none may be bound to an edge, and each node name is bound in every row or
  // in none (bound ones are checked, as a step narrowing rows would). False
  // when the path does not qualify: the steps then run.
  Result<bool> from_anchor(const PathPattern& path, const std::vector<PropertyName>& node_names,
                           const std::vector<PropertyName>& edge_names) {
    const std::size_t n = path.edges.size();
    if (n == 0) return false;
    // The steps start at no cost from a first node that is bound or exact.
    if (NodeKey(path.nodes[0]).exact() || (!rows_.empty() && rows_.front().bindings.contains(node_names[0])))
      return false;
    {
      std::unordered_set<std::string_view> seen;
      for (const auto* list : {&node_names, &edge_names})
        for (const PropertyName& name : *list)
          if (!seen.insert(name.text()).second) return false;
    }
    std::vector<std::string_view> type_names, captures, term_names;
    bool binds = false;
    auto take = [&](const auto& pattern) {
      SchemaUse use(pattern);
      binds = binds || use.binds();
      type_names.insert(type_names.end(), use.type_names().begin(), use.type_names().end());
      captures.insert(captures.end(), use.type_captures().begin(), use.type_captures().end());
      term_names.insert(term_names.end(), use.term_names().begin(), use.term_names().end());
    };
    for (const NodePattern& p : path.nodes) take(p);
    for (const EdgePattern& p : path.edges) take(p);
    for (std::string_view name : term_names)
      if (contains(type_names, name)) return false;

    MatchRow seed;  // a path on no rows extends one empty row
    std::span<MatchRow> rows = rows_.empty() ? std::span<MatchRow>(&seed, 1) : std::span<MatchRow>(rows_);
    std::vector<char> bound(n + 1, 0);
    for (std::size_t i = 0; i <= n; ++i) {
      std::size_t count = 0;
      for (const MatchRow& row : rows) {
        const QueryResult* value = row.bindings.find(node_names[i]);
        if (value && !std::holds_alternative<Node>(*value)) return false;
        count += value != nullptr;
      }
      if (count != 0 && count != rows.size()) return false;
      bound[i] = count != 0;
    }
    for (const MatchRow& row : rows) {
      for (const PropertyName& name : edge_names)
        if (row.bindings.contains(name)) return false;
      if (row.row_context.empty()) continue;
      for (std::string_view name : type_names)
        if (const ContextElement* e = row.row_context.find(name); e && std::holds_alternative<TermPtr>(*e)) return false;
      for (std::string_view name : term_names)
        if (const ContextElement* e = row.row_context.find(name); e && std::holds_alternative<TypePtr>(*e)) return false;
    }

    // The nodes whose type is exact in every row, and not read from a capture of the path.
    std::vector<std::optional<NodeKey>> keys(n + 1);
    std::vector<char> exact(n + 1, 0);
    for (std::size_t i = 0; i <= n; ++i) {
      NodeKey key(path.nodes[i]);
      if (!key.exact()) continue;
      bool captured = false;
      for (std::string_view name : key.names()) captured = captured || contains(captures, name);
      if (captured) continue;
      bool everywhere = true;
      for (const MatchRow& row : rows) everywhere = everywhere && key.id(row.row_context).has_value();
      if (!everywhere) continue;
      keys[i].emplace(std::move(key));
      exact[i] = 1;
    }
    if (bound[0]) return false;
    std::size_t anchor = 1;
    while (anchor <= n && !bound[anchor] && !exact[anchor]) ++anchor;
    // Without such a node, an edge whose term is exact in every row.
    std::optional<EdgeKey> edge_key;
    if (anchor > n) {
      for (anchor = 0; anchor < n; ++anchor) {
        EdgeKey key(path.edges[anchor]);
        bool everywhere = true;
        for (const MatchRow& row : rows) everywhere = everywhere && key.id(row.row_context, constants_).has_value();
        if (!everywhere) continue;
        edge_key.emplace(std::move(key));
        break;
      }
      if (!edge_key) return false;
    }

    // A test that raises ends the walk: the steps before the one it belongs to
    // are then done one by one, to leave their rows (see redo_steps).
    std::optional<std::size_t> failed_step;
    auto walk = [&]() -> Result<void> {
      VT_TRY(auto nodes, graph_.nodes().read(node_label));
      VT_TRY(auto edges, graph_.edges().read(edge_label));

      // A found path: its row, then per node its slot, per edge its slot and orientation (0 forward, 1 backward).
      const std::size_t width = 1 + (n + 1) + 2 * n;
      auto node_at = [&](std::uint32_t* path_, std::size_t i) -> std::uint32_t& { return path_[1 + i]; };
      auto edge_at = [&](std::uint32_t* path_, std::size_t i) -> std::uint32_t& { return path_[2 + n + 2 * i]; };
      auto way_at = [&](std::uint32_t* path_, std::size_t i) -> std::uint32_t& { return path_[3 + n + 2 * i]; };

      // The tests, noting the step of one that raises (the steps in order:
      // node 0, then node i + 1 and edge i).
      auto node_step = [](std::size_t i) { return i == 0 ? 0 : 2 * i - 1; };
      auto edge_step = [](std::size_t i) { return 2 * i + 2; };
      auto node_test = [&](const NodePattern& pattern, std::size_t i, const Node& node, Context& context) {
        auto passed = pattern.matches(node, context, constants_);
        if (!passed) failed_step = node_step(i);
        return passed;
      };
      auto edge_test = [&](const EdgePattern& pattern, std::size_t i, const Edge& edge, Context& context) {
        auto passed = py::from_py_result(pattern.matches(edge, context, constants_));
        if (!passed) failed_step = edge_step(i);
        return passed;
      };
      // Whether node i of a path from `row` may be the node in `slot`: the
      // bound node, the exact one, and (when no test binds) one that passes.
      auto node_fits = [&](MatchRow& row, std::size_t i, std::uint32_t slot) -> Result<bool> {
        const NodeRecord& record = nodes->at(slot);
        if (bound[i] && std::get<Node>(*row.bindings.find(node_names[i])).id() != record.id) return false;
        if (exact[i] && *keys[i]->id(row.row_context) != record.id) return false;
        if (binds) return true;
        return node_test(path.nodes[i], i, record.node, row.row_context);  // binds nothing
      };
      auto edge_fits = [&](MatchRow& row, std::size_t i, const EdgeRecord& record) -> Result<bool> {
        if (binds) return true;
        return edge_test(path.edges[i], i, record.edge, row.row_context);
      };

      std::vector<std::uint32_t> found, next;
      auto add_path = [&](std::size_t r) -> std::uint32_t* {
        std::size_t at = found.size();
        found.resize(at + width, no_slot);
        found[at] = static_cast<std::uint32_t>(r);
        return &found[at];
      };
      for (std::size_t r = 0; edge_key && r < rows.size(); ++r) {
        MatchRow& row = rows[r];
        std::uint32_t slot = edges->find(*edge_key->id(row.row_context, constants_));
        if (slot == no_slot) continue;
        VT_CHECK(poll_.step());
        const EdgeRecord& record = edges->at(slot);
        VT_TRY(bool fits, edge_fits(row, anchor, record));
        if (!fits) continue;
        // Forward, node `anchor` is the edge's start; backward, its end.
        EdgeDirection direction = path.edges[anchor].direction();
        for (int way = 0; way < 2; ++way) {
          if (way == 0 ? direction == EdgeDirection::Backward : direction == EdgeDirection::Forward) continue;
          std::uint32_t left = way == 0 ? record.start : record.end, right = way == 0 ? record.end : record.start;
          VT_TRY(bool left_fits, node_fits(row, anchor, left));
          if (!left_fits) continue;
          VT_TRY(bool right_fits, node_fits(row, anchor + 1, right));
          if (!right_fits) continue;
          std::uint32_t* p = add_path(r);
          node_at(p, anchor) = left;
          node_at(p, anchor + 1) = right;
          edge_at(p, anchor) = slot;
          way_at(p, anchor) = way == 1 && direction == EdgeDirection::Any ? 1 : 0;
        }
      }
      for (std::size_t r = 0; !edge_key && r < rows.size(); ++r) {
        MatchRow& row = rows[r];
        ElementId id = bound[anchor] ? std::get<Node>(*row.bindings.find(node_names[anchor])).id()
                                     : *keys[anchor]->id(row.row_context);
        std::uint32_t slot = nodes->find(id);
        if (slot == no_slot) continue;
        VT_CHECK(poll_.step());
        VT_TRY(bool fits, node_fits(row, anchor, slot));
        if (!fits) continue;
        node_at(add_path(r), anchor) = slot;
      }
      // One edge further: edge i from node `from` (i or i + 1) to node `to`.
      auto extend = [&](std::size_t i, std::size_t from, std::size_t to) -> Result<void> {
        next.clear();
        EdgeDirection direction = path.edges[i].direction();
        bool forward = direction != EdgeDirection::Backward, backward = direction != EdgeDirection::Forward;
        bool rightwards = from == i;  // the edge's start side is `from` in the forward orientation
        for (std::size_t at = 0; at < found.size(); at += width) {
          MatchRow& row = rows[found[at]];
          std::uint32_t node = node_at(&found[at], from);
          Result<void> status;
          // Walking right, a forward edge leaves the node; walking left, it arrives.
          edges_at(*edges, node, rightwards ? forward : backward, rightwards ? backward : forward,
                   [&](const EdgeRecord& record, bool outgoing) {
                     if (!status) return;
                     bool loop = record.start == record.end;
                     // Forward, the edge starts on the left; backward, on the right.
                     bool leaves = rightwards == outgoing;
                     bool as_forward = forward && (leaves || loop), as_backward = backward && (!leaves || loop);
                     if (!as_forward && !as_backward) return;
                     std::uint32_t other = outgoing ? record.end : record.start;
                     if (auto s = poll_.step(); !s) {
                       status = std::move(s);
                       return;
                     }
                     auto node_ok = node_fits(row, to, other);
                     if (!node_ok || !*node_ok) {
                       if (!node_ok) status = std::unexpected(std::move(node_ok.error()));
                       return;
                     }
                     auto edge_ok = edge_fits(row, i, record);
                     if (!edge_ok || !*edge_ok) {
                       if (!edge_ok) status = std::unexpected(std::move(edge_ok.error()));
                       return;
                     }
                     std::uint32_t edge_slot = edges->find(record.id);
                     for (int way = 0; way < 2; ++way) {
                       if (!(way == 0 ? as_forward : as_backward)) continue;
                       std::size_t put = next.size();
                       next.insert(next.end(), found.begin() + static_cast<std::ptrdiff_t>(at),
                                   found.begin() + static_cast<std::ptrdiff_t>(at + width));
                       node_at(&next[put], to) = other;
                       edge_at(&next[put], i) = edge_slot;
                       way_at(&next[put], i) = way == 1 && forward ? 1 : 0;
                     }
                   });
          VT_CHECK(std::move(status));
        }
        found.swap(next);
        return {};
      };
      // From the anchor (node `anchor`, or the edge `anchor` with both its nodes) outwards.
      for (std::size_t i = anchor + (edge_key ? 1 : 0); i < n && !found.empty(); ++i) VT_CHECK(extend(i, i, i + 1));
      for (std::size_t i = anchor; i-- > 0 && !found.empty();) VT_CHECK(extend(i, i + 1, i));

      // With tests that bind, every found path is tested now, in the steps'
      // order, each in its own copy of its row's context.
      std::size_t count = found.size() / width;
      std::vector<Context> contexts;
      std::vector<char> passed(count, 1);
      if (binds) {
        contexts.reserve(count);
        for (std::size_t k = 0; k < count; ++k) {
          VT_CHECK(poll_.step());
          std::uint32_t* p = &found[k * width];
          Context context = rows[p[0]].row_context;
          bool ok = true;
          for (std::size_t i = 0; i <= n && ok; ++i) {
            VT_TRY(ok, node_test(path.nodes[i], i, nodes->at(node_at(p, i)).node, context));
            if (ok && i > 0) {
              VT_TRY(ok, edge_test(path.edges[i - 1], i - 1, edges->at(edge_at(p, i - 1)).edge, context));
            }
          }
          passed[k] = ok;
          contexts.push_back(std::move(context));
        }
      }

      // The steps' order: the node extended last first, back to the first node
      // and the row, then each edge with its orientation. Bound nodes add no key.
      std::vector<std::uint64_t> keys_of;
      std::size_t key_width = 0;
      for (std::size_t i = 0; i <= n; ++i) key_width += !bound[i];
      key_width += 1 + 2 * n;
      keys_of.reserve(count * key_width);
      std::vector<std::uint32_t> order;
      for (std::size_t k = 0; k < count; ++k) {
        if (!passed[k]) continue;
        std::uint32_t* p = &found[k * width];
        for (std::size_t i = n + 1; i-- > 0;)
          if (!bound[i]) keys_of.push_back(nodes->at(node_at(p, i)).seq);
        keys_of.push_back(p[0]);
        for (std::size_t i = 0; i < n; ++i) {
          keys_of.push_back(edges->at(edge_at(p, i)).seq);
          keys_of.push_back(way_at(p, i));
        }
        order.push_back(static_cast<std::uint32_t>(k));
      }
      std::vector<std::uint32_t> rank(order.size());
      for (std::uint32_t j = 0; j < rank.size(); ++j) rank[j] = j;
      std::sort(rank.begin(), rank.end(), [&](std::uint32_t a, std::uint32_t b) {
        const std::uint64_t* x = &keys_of[a * key_width];
        const std::uint64_t* y = &keys_of[b * key_width];
        return std::lexicographical_compare(x, x + key_width, y, y + key_width);
      });

      // Nothing fails from here on.
      Rows out;
      out.reserve(rank.size());
      for (std::uint32_t j : rank) {
        std::size_t k = order[j];
        std::uint32_t* p = &found[k * width];
        const MatchRow& row = rows[p[0]];
        Bindings bindings = row.bindings;
        // In the steps' order: node 0, then node i + 1 before edge i.
        auto bind_node = [&](std::size_t i) {
          if (!bound[i]) bindings.set(node_names[i], nodes->at(node_at(p, i)).node);
        };
        bind_node(0);
        for (std::size_t i = 0; i < n; ++i) {
          bind_node(i + 1);
          bindings.set(edge_names[i], edges->at(edge_at(p, i)).edge);
        }
        out.push_back(MatchRow{std::move(bindings), binds ? std::move(contexts[k]) : row.row_context});
      }
      rows_ = std::move(out);
      return {};
    };
    if (auto walked = walk(); !walked) {
      if (failed_step) VT_CHECK(redo_steps(path, node_names, edge_names, *failed_step));
      return std::unexpected(std::move(walked.error()));
    }
    return true;
  }

 private:
  // ---- the where that follows ------------------------------------------------------

  // Whether the rows of the first node may be thinned by the where before
  // the path extends them: then no later step can fail on a row the where
  // drops, since every later pattern is plain (no schema that could fail or
  // call Python code, no property test that could raise) and no name is
  // used twice (so no step meets a name bound to the other kind).
  static bool early_filter_fits(const PathPattern& path, const std::vector<PropertyName>& node_names,
                                const std::vector<PropertyName>& edge_names) {
    auto plain = [](const auto& pattern) {
      return !pattern.type_schema() && !pattern.term_schema() && pattern.properties().empty();
    };
    for (std::size_t i = 1; i < path.nodes.size(); ++i)
      if (!plain(path.nodes[i])) return false;
    for (const EdgePattern& edge : path.edges)
      if (!plain(edge)) return false;
    std::vector<const PropertyName*> names;
    for (const auto* list : {&node_names, &edge_names})
      for (const PropertyName& name : *list) {
        for (const PropertyName* seen : names)
          if (*seen == name) return false;
        names.push_back(&name);
      }
    return true;
  }

  // Drops the rows that the where will surely drop, when it reads only the first node.
  Result<void> filter_early(const std::string& condition, const PropertyName& first) {
    auto filter = EarlyFilter::make(condition);
    if (!filter) return {};
    bool first_only = true;
    filter->for_each_variable([&](const PropertyName& name) { first_only = first_only && name == first; });
    if (!first_only) return {};
    // Every row is decided before any moves: a request to stop meanwhile
    // leaves the rows whole.
    std::vector<bool> keep(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      VT_TRY(keep[i], filter->keeps(rows_[i].bindings));
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (!keep[i]) continue;
      if (kept != i) rows_[kept] = std::move(rows_[i]);
      ++kept;
    }
    // The rows dropped go once the loop is done: nothing of theirs runs Python code meanwhile.
    Rows dropped(std::make_move_iterator(rows_.begin() + static_cast<std::ptrdiff_t>(kept)),
                 std::make_move_iterator(rows_.end()));
    rows_.resize(kept);
    return {};
  }

  // ---- node case --------------------------------------------------------------------

  // Calls f(record) for the stored node of `only`, or for every stored node.
  template <class F>
  Result<void> each_node(const NodeTable& table, const std::optional<ElementId>& only, F&& f) {
    if (only) {
      if (std::uint32_t slot = table.find(*only); slot != no_slot) VT_CHECK(f(table.at(slot)));
      return {};
    }
    for (const NodeRecord& record : table) {
      VT_CHECK(poll_.step());
      VT_CHECK(f(record));
    }
    return {};
  }

  Result<void> fresh_nodes(const NodeTable& table, const NodePattern& pattern, const PropertyName& v) {
    std::optional<ElementId> only = NodeKey(pattern).id(Context());
    if (!only) make_room(table.size());
    auto result = each_node(table, only, [&](const NodeRecord& record) -> Result<void> {
      Context context;
      VT_TRY(bool passed, pattern.matches(record.node, context, constants_));
      if (!passed) return {};
      MatchRow row;
      row.bindings.set(v, record.node);
      row.row_context = std::move(context);
      rows_.push_back(std::move(row));
      return {};
    });
    give_back_room();
    return result;
  }

  // Room for `n` more rows at once, rather than growing through copies: a
  // large block's pages cost nothing until rows are written to them.
  void make_room(std::size_t n) noexcept {
    try {
      rows_.reserve(rows_.size() + n);
    } catch (const std::bad_alloc&) {
      // the rows grow as they come
    }
  }
  // The room a scan left unused goes back when it is most of it.
  void give_back_room() noexcept {
    if (rows_.size() < rows_.capacity() / 2) rows_.shrink_to_fit();  // keeps the room when it cannot move
  }

  // A row survives when the stored node with its bound node's identifier
  // passes. When the test cannot fail but through Python code, only that node
  // is tested; otherwise every stored node is, as a scan would, for its errors.
  Result<void> filter_nodes(const NodeTable& table, const NodePattern& pattern, const PropertyName& v) {
    SchemaUse use(pattern);
    NodeKey key(pattern);
    struct Kept {
      std::size_t row;
      std::optional<Context> context;
    };
    std::vector<Kept> kept;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      MatchRow& row = rows_[i];
      const QueryResult* bound = row.bindings.find(v);
      if (!bound) continue;
      const Node* node = std::get_if<Node>(bound);
      if (!node)
        return std::unexpected(err::InvalidQuery{"Variable '" + std::string(v.text()) +
                                                     "' previously assigned to an edge has been assigned to a node",
                                                 "match variable"});
      const ElementId& id = node->id();
      std::optional<Context> survivor;
      bool survives = false;
      auto test = [&](const NodeRecord& stored) -> Result<void> {
        TestContext context(row.row_context, use.binds());
        VT_TRY(bool passed, pattern.matches(stored.node, context.get(), constants_));
        if (passed && stored.id == id) {
          survives = true;
          if (use.binds()) survivor = context.take();
        }
        return {};
      };
      if (use.may_fail(row.row_context)) {
        VT_CHECK(each_node(table, key.id(row.row_context), test));
      } else if (std::uint32_t slot = find_node(table, *node); slot != no_slot) {
        VT_CHECK(poll_.step());
        VT_CHECK(test(table.at(slot)));
      }
      if (survives) kept.push_back(Kept{i, std::move(survivor)});
    }
    // Nothing fails from here on: the kept rows move over as they are.
    Rows out;
    out.reserve(kept.size());
    for (Kept& k : kept) {
      MatchRow& row = rows_[k.row];
      out.push_back(MatchRow{std::move(row.bindings), k.context ? std::move(*k.context) : std::move(row.row_context)});
    }
    rows_ = std::move(out);
    return {};
  }

  // Every row with every passing node, node-major.
  Result<void> extend_nodes(const NodeTable& table, const NodePattern& pattern, const PropertyName& v) {
    bool binds = SchemaUse(pattern).binds();
    std::optional<ElementId> only = NodeKey(pattern).common_id(rows_);
    Rows out;
    // With one candidate each row is extended at most once: its bindings move
    // into the extension rather than being copied (the row of a long query
    // binds many names), and move back when the step fails.
    std::vector<std::pair<std::size_t, std::size_t>> moved;  // (row, extension)
    if (only) {
      out.reserve(rows_.size());
      moved.reserve(rows_.size());
    }
    auto restore = [&]() noexcept {
      for (auto [r, o] : moved) {
        (void)out[o].bindings.take(v);
        rows_[r].bindings = std::move(out[o].bindings);
      }
    };
    auto walk = [&]() {
      return each_node(table, only, [&](const NodeRecord& record) -> Result<void> {
        for (std::size_t r = 0; r < rows_.size(); ++r) {
          MatchRow& row = rows_[r];
          VT_CHECK(poll_.step());
          TestContext context(row.row_context, binds);
          VT_TRY(bool passed, pattern.matches(record.node, context.get(), constants_));
          if (!passed) continue;
          if (only) {
            Context taken = context.take();  // before the bindings move: it may fail
            out.push_back(MatchRow{std::move(row.bindings), std::move(taken)});
            moved.emplace_back(r, out.size() - 1);
            out.back().bindings.set(v, record.node);
          } else {
            Bindings bindings = row.bindings;
            bindings.set(v, record.node);
            out.push_back(MatchRow{std::move(bindings), context.take()});
          }
        }
        return {};
      });
    };
    VT_CHECK(or_restore(walk, restore));
    rows_ = std::move(out);
    return {};
  }

  // ---- edge case --------------------------------------------------------------------

  // Runs walk(); when it fails or unwinds (a request to stop), restore() first
  // puts the rows back as they were.
  template <class Walk, class Restore>
  static Result<void> or_restore(Walk& walk, Restore& restore) {
    Result<void> walked;
    try {
      walked = walk();
    } catch (...) {
      restore();
      throw;
    }
    if (!walked) restore();
    return walked;
  }

  // Calls f(record) for the stored edge of `only` (a pattern's exact term), or
  // for every stored edge; the first error ends the walk.
  template <class F>
  static Result<void> each_edge(const EdgeTable& table, const std::optional<ElementId>& only, F&& f) {
    if (!only) {
      for (const EdgeRecord& record : table) VT_CHECK(f(record));
    } else if (std::uint32_t slot = table.find(*only); slot != no_slot) {
      VT_CHECK(f(table.at(slot)));
    }
    return {};
  }

  Result<void> fresh_edges(const EdgeTable& table, const EdgePattern& pattern, const PropertyName* e,
                           const PropertyName* s, const PropertyName* t) {
    Orientations ways = orientations(pattern.direction(), s, t);
    std::optional<ElementId> only = EdgeKey(pattern).id(Context(), constants_);
    if (!only) make_room(table.size() * ways.size);
    auto result = each_edge(table, only, [&](const EdgeRecord& record) -> Result<void> {
      VT_CHECK(poll_.step());
      const Edge& edge = record.edge;
      Context context;
      VT_TRY(bool passed, py::from_py_result(pattern.matches(edge, context, constants_)));
      if (!passed) return {};
      // generate_full_edge_match_dict: every map is made before any row is added.
      std::array<Bindings, 2> maps;
      for (std::size_t i = 0; i < ways.size; ++i) {
        if (e) maps[i].set(*e, edge);
        if (!populate(edge, ways.pairs[i].first, ways.pairs[i].second, maps[i])) maps[i] = Bindings();
      }
      for (std::size_t i = 0; i < ways.size; ++i)
        if (!maps[i].empty()) rows_.push_back(MatchRow{std::move(maps[i]), context});
      return {};
    });
    give_back_room();
    return result;
  }

  // fresh_edges followed by a where that reads only the rows' elements: each
  // row is first only noted, with the where's outcome when the early filter
  // decides it. When it decides every row, only the rows the where keeps are
  // made; otherwise, and after an error, every noted row is, as fresh_edges
  // would have made it. The pattern binds nothing, so every row's context is
  // empty.
  Result<void> filtered_fresh_edges(const NodeTable& nodes, const EdgeTable& table, const EdgePattern& pattern,
                                    const PropertyName* e, const PropertyName* s, const PropertyName* t,
                                    EarlyFilter& filter) {
    Orientations ways = orientations(pattern.direction(), s, t);
    // A condition that reads only the node at one end is decided once per
    // node, in the node table's order, before the edges are walked: per edge
    // it would be read all over memory. The outcome is the same, since
    // deciding runs no Python code and reads nothing but that node.
    const PropertyName* one = nullptr;
    {
      std::size_t read = 0;
      filter.for_each_variable([&](const PropertyName& name) {
        ++read;
        one = &name;
      });
      if (read != 1 || (e && *e == *one) || (!(s && *s == *one) && !(t && *t == *one))) one = nullptr;
    }
    const bool any_edge = pattern.passes_all();
    constexpr std::int8_t undecided = -1;
    std::vector<std::int8_t> by_slot;  // one's outcome by node slot: 1 kept, 0 dropped
    bool memo = false;
    struct Noted {
      const EdgeRecord* record;
      std::uint8_t way;
      bool kept;
    };
    std::vector<Noted> noted;
    bool decided = true;
    // Every noted row is made however the walk ends, a signal's unwinding included.
    auto make_rows = [&] {
      rows_.reserve(decided ? static_cast<std::size_t>(std::count_if(noted.begin(), noted.end(),
                                                                     [](const Noted& n) { return n.kept; }))
                            : noted.size());
      for (const Noted& n : noted) {
        if (decided && !n.kept) continue;
        const Edge& edge = n.record->edge;
        Bindings bindings;
        if (e) bindings.set(*e, edge);
        populate(edge, ways.pairs[n.way].first, ways.pairs[n.way].second, bindings);
        rows_.push_back(MatchRow{std::move(bindings), Context()});
      }
    };
    auto visit = [&](const EdgeRecord& record) -> Result<void> {
      VT_CHECK(poll_.step());
      const Edge& edge = record.edge;
      if (!any_edge) {
        Context context;
        VT_TRY(bool passed, py::from_py_result(pattern.matches(edge, context, constants_)));
        if (!passed) return {};
      }
      std::optional<VantrelError> stop;
      for (std::size_t i = 0; i < ways.size; ++i) {
        const auto [a, b] = ways.pairs[i];
        // The row populate would make: none without a name, none for one
        // name at both ends of another edge than a self-loop (the node
        // table holds one node per identifier, at one slot).
        if (!e && !a && !b) continue;
        if (a && b && *a == *b && record.start != record.end) continue;
        bool kept = true;
        if (memo) {
          std::int8_t outcome = by_slot[b && *b == *one ? record.end : record.start];
          if (outcome == undecided) {
            decided = false;
          } else if (decided) {
            kept = outcome == 1;
          }
        } else if (decided && !stop) {
          // A later binding of a name replaces an earlier one: e, then a, then b.
          // The nodes are held by the edge, which the table holds for the whole walk.
          auto outcome = filter.decides([&](const PropertyName& name) -> std::optional<Properties> {
            if (b && *b == name) return Node::properties_of(edge.end_object());
            if (a && *a == name) return Node::properties_of(edge.start_object());
            if (e && *e == name) return edge.properties();
            return std::nullopt;
          });
          if (!outcome) {
            stop = std::move(outcome).error();
          } else if (!*outcome) {
            decided = false;
          } else {
            kept = **outcome;
          }
        }
        noted.push_back(Noted{&record, static_cast<std::uint8_t>(i), kept});
      }
      if (stop) return std::unexpected(std::move(*stop));
      return {};
    };
    auto walk = [&]() -> Result<void> {
      if (std::optional<ElementId> only = EdgeKey(pattern).id(Context(), constants_)) {
        return each_edge(table, only, visit);
      }
      // Deciding per node pays when nodes are not many more than edges.
      if (one && nodes.size() <= 2 * table.size()) {
        by_slot.assign(nodes.slots(), undecided);
        for (auto it = nodes.begin(); it != nodes.end(); ++it) {
          VT_CHECK(poll_.step());
          PyObject* node = it->node.object();
          auto outcome = filter.decides([&](const PropertyName& name) -> std::optional<Properties> {
            if (name == *one) return Node::properties_of(node);
            return std::nullopt;
          });
          if (!outcome) return std::unexpected(std::move(outcome).error());
          if (*outcome) by_slot[it.slot()] = **outcome ? 1 : 0;
        }
        memo = true;
        noted.reserve(table.size() * ways.size);
      }
      // In table order; the edges some steps ahead, then their endpoints, are
      // fetched into the cache meanwhile: the endpoints lie all over memory.
      constexpr int edges_ahead = 16, nodes_ahead = 8;
      auto far = table.begin(), near = table.begin();
      for (int k = 0; k < edges_ahead && far != table.end(); ++k) {
        __builtin_prefetch(far->edge.object());
        ++far;
      }
      for (int k = 0; k < nodes_ahead && near != table.end(); ++k) ++near;
      for (const EdgeRecord& record : table) {
        if (far != table.end() && !memo) {
          __builtin_prefetch(far->edge.object());
          ++far;
        }
        if (near != table.end() && !memo) {
          for (PyObject* node : {near->edge.start_object(), near->edge.end_object()}) {
            __builtin_prefetch(node);
            __builtin_prefetch(reinterpret_cast<const char*>(node) + 64);
          }
          ++near;
        }
        VT_CHECK(visit(record));
      }
      return {};
    };
    Result<void> result;
    try {
      result = walk();
    } catch (const Interrupted&) {
      decided = false;
      make_rows();
      throw;
    }
    if (!result) decided = false;
    make_rows();
    return result;
  }

  // Row-major: each row with the edges in insertion order, forward before
  // backward. A row whose bound nodes or edge pin the edge down tries only
  // the edges that can join them; the others would neither pass nor fail.
  Result<void> edges_from_rows(const NodeTable& nodes, const EdgeTable& table, const EdgePattern& pattern,
                               const PropertyName* e, const PropertyName* s, const PropertyName* t) {
    SchemaUse use(pattern);
    EdgeDirection direction = pattern.direction();
    Orientations ways = orientations(direction, s, t);
    bool forward = direction != EdgeDirection::Backward, backward = direction != EdgeDirection::Forward;
    bool name_clash = e && ((s && *s == *e) || (t && *t == *e));
    Rows out;
    std::vector<const EdgeRecord*> candidates;
    EdgeKey key(pattern);
    // The extensions of a row that binds many names (the row of a long
    // query) are made once all its candidates are tested: each but the last
    // copies the row's bindings, the last takes them. Taken bindings go back,
    // without the names added to them, when a later row fails.
    struct Extension {
      Bindings added;
      Context context;
    };
    std::vector<Extension> extensions;
    struct Taken {
      std::size_t row, at, names_from, names_to;
    };
    std::vector<Taken> taken;
    taken.reserve(rows_.size());
    std::vector<PropertyName> added_names;
    auto restore = [&]() noexcept {
      for (const Taken& k : taken) {
        for (std::size_t i = k.names_from; i < k.names_to; ++i) (void)out[k.at].bindings.take(added_names[i]);
        rows_[k.row].bindings = std::move(out[k.at].bindings);
      }
    };
    auto extend = [&]() -> Result<void> {
      for (std::size_t r = 0; r < rows_.size(); ++r) {
        MatchRow& row = rows_[r];
        const bool take = row.bindings.size() >= Bindings::indexed_from;
        candidates.clear();
        extensions.clear();
        auto add = [&](const EdgeRecord& record, bool = true) { candidates.push_back(&record); };
        // An exact term leaves one edge to test; the others fail the term test.
        std::optional<ElementId> only = key.id(row.row_context, constants_);
        auto all_edges = [&](auto&& add) {
          (void)each_edge(table, only, [&](const EdgeRecord& record) -> Result<void> {
            add(record);
            return {};
          });
        };
        const QueryResult* bound_edge = e ? row.bindings.find(*e) : nullptr;
        bool every_edge = name_clash || use.may_fail(row.row_context) || binds_edge(row, s) || binds_edge(row, t) ||
                          (bound_edge && std::holds_alternative<Node>(*bound_edge));
        if (every_edge || only) {
          all_edges(add);
        } else if (bound_edge) {
          if (std::uint32_t slot = table.find(std::get<Edge>(*bound_edge).id()); slot != no_slot) add(table.at(slot));
        } else if (binds_node(row, s) || binds_node(row, t)) {
          // From the start side: forward edges leave the node, backward ones
          // arrive; from the end side the other way round. The smaller list serves.
          auto slot_of = [&](const PropertyName* name) {
            return binds_node(row, name) ? find_node(nodes, std::get<Node>(*row.bindings.find(*name))) : no_slot;
          };
          std::uint32_t from_s = slot_of(s), from_t = slot_of(t);
          bool s_bound = binds_node(row, s), t_bound = binds_node(row, t);
          if (s_bound &&
              (!t_bound || degree(table, from_s, forward, backward) <= degree(table, from_t, backward, forward))) {
            if (from_s != no_slot) edges_at(table, from_s, forward, backward, add);
          } else {
            if (from_t != no_slot) edges_at(table, from_t, backward, forward, add);
          }
        } else {
          all_edges(add);
        }

        for (const EdgeRecord* record : candidates) {
          VT_CHECK(poll_.step());
          const Edge& edge = record->edge;
          TestContext context(row.row_context, use.binds());
          VT_TRY(bool passed, py::from_py_result(pattern.matches(edge, context.get(), constants_)));
          if (!passed) continue;
          Pending base;
          if (e) {
            if (const QueryResult* bound = row.bindings.find(*e)) {
              if (std::holds_alternative<Node>(*bound))
                return std::unexpected(err::InvalidQuery{"tried to access variable '" + std::string(e->text()) +
                                                             "' as an edge that belongs to a node",
                                                         edge_label});
              if (std::get<Edge>(*bound).id() != record->id) continue;
            } else {
              base.set({e, nullptr, &record->id});
            }
          }
          Endpoints ends(edge);
          for (std::size_t i = 0; i < ways.size; ++i) {
            Pending pending = base;
            VT_TRY(bool joined, adjacent(ends, ways.pairs[i].first, ways.pairs[i].second, row.bindings, pending));
            if (!joined) continue;
            if (!take) {
              Bindings bindings = row.bindings;
              pending.bind(bindings, edge);
              out.push_back(MatchRow{std::move(bindings), context.get()});
              continue;
            }
            Bindings added;
            pending.bind(added, edge);
            extensions.push_back(Extension{std::move(added), context.get()});
          }
        }
        if (extensions.empty()) continue;
        // Room first, growing as push_back would: the taken bindings must not move out of a failing push.
        if (std::size_t need = out.size() + extensions.size(); need > out.capacity())
          out.reserve(std::max(need, 2 * out.capacity()));
        for (std::size_t k = 0; k + 1 < extensions.size(); ++k) {
          Bindings bindings = row.bindings;
          for (const Bindings::Entry& entry : extensions[k].added) bindings.set(entry.name, entry.value);
          out.push_back(MatchRow{std::move(bindings), std::move(extensions[k].context)});
        }
        Extension& last = extensions.back();
        const std::size_t names_from = added_names.size();
        for (const Bindings::Entry& entry : last.added) added_names.push_back(entry.name);
        taken.push_back({r, out.size(), names_from, added_names.size()});
        out.push_back(MatchRow{std::move(row.bindings), std::move(last.context)});
        for (const Bindings::Entry& entry : last.added) out.back().bindings.set(entry.name, entry.value);
      }
      return {};
    };
    VT_CHECK(or_restore(extend, restore));
    rows_ = std::move(out);
    return {};
  }

  // ---- path steps -------------------------------------------------------------------

  // Node i + 1 (`v`), then edge i (`e`) from node i (`s`) to it.
  Result<void> step(const NodePattern& node_pattern, const PropertyName& v, const EdgePattern& edge_pattern,
                    const PropertyName& e, const PropertyName& s) {
    SchemaUse node_use(node_pattern), edge_use(edge_pattern);
    if (can_expand(v, e, s, node_use, edge_use)) return expand(node_pattern, v, edge_pattern, e, s, node_use, edge_use);
    VT_CHECK(node(node_pattern, v));
    if (rows_.empty()) return {};
    return edge(edge_pattern, &e, &s, &v);
  }

  // The node step would extend every row and the edge step keep only the
  // rows an edge joins: then the edges at each row's node find the same rows.
  // Not when a name of the step is bound already or shared, nor when a pattern
  // test could fail other than through Python code: skipped tests would then
  // hide errors.
  bool can_expand(const PropertyName& v, const PropertyName& e, const PropertyName& s, const SchemaUse& node_use,
                  const SchemaUse& edge_use) const {
    if (e == v || e == s) return false;
    for (const MatchRow& row : rows_) {
      if (row.bindings.contains(v) || row.bindings.contains(e) || !binds_node(row, &s)) return false;
      if (node_use.may_fail(row.row_context) || edge_use.may_fail(row.row_context, &node_use)) return false;
    }
    return true;
  }

  // The node and edge steps at once, from each row's node `s` through the
  // adjacency chains. The tests run in the order the two steps would run
  // them, restricted to the nodes an edge reaches: all node tests first,
  // node-major, then the edge tests, and the kept rows come out in the same
  // order.
  Result<void> expand(const NodePattern& node_pattern, const PropertyName& v, const EdgePattern& edge_pattern,
                      const PropertyName& e, const PropertyName& s, const SchemaUse& node_use,
                      const SchemaUse& edge_use) {
    VT_TRY(auto nodes, graph_.nodes().read(node_label));
    VT_TRY(auto edges, graph_.edges().read(edge_label));
    EdgeDirection direction = edge_pattern.direction();
    bool forward = direction != EdgeDirection::Backward, backward = direction != EdgeDirection::Forward;
    NodeKey key(node_pattern);

    constexpr std::int32_t failed = -2, own = -1;  // `context`: the node test failed; the row's own context
    struct Candidate {
      std::uint32_t row;
      std::int32_t context;
      const NodeRecord* node;
      const EdgeRecord* edge;
      std::uint32_t slot;  // the reached node's
      bool outgoing;       // the edge starts at the row's node
      bool loop;           // the edge is a self-loop
      // Read while the records are at hand: the later passes go in node
      // order, all over memory, and need no record but for a test.
      PyObject* node_object;
      PyObject* edge_object;
    };
    // The rows' nodes first, then the edges at each: the first edges of the
    // rows some steps ahead are fetched into the cache meanwhile, since they
    // lie all over memory. The reached nodes are read after the sort, in
    // node order.
    std::vector<std::uint32_t> froms(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      VT_CHECK(poll_.step());
      froms[i] = find_node(*nodes, std::get<Node>(*rows_[i].bindings.find(s)));
    }
    auto fetch = [&](std::uint32_t slot) {
      if (slot == no_slot) return;
      const char* record = reinterpret_cast<const char*>(&edges->at(slot));
      __builtin_prefetch(record);
      __builtin_prefetch(record + sizeof(EdgeRecord) - 1);
    };
    auto first_out = [&](std::uint32_t from) { return forward && from != no_slot ? edges->first_out(from) : no_slot; };
    auto first_in = [&](std::uint32_t from) { return backward && from != no_slot ? edges->first_in(from) : no_slot; };
    // The first edges twelve rows ahead, the second ones (through the first,
    // fetched by then) eight rows ahead, the third ones four rows ahead.
    constexpr std::size_t firsts_ahead = 12, seconds_ahead = 8, thirds_ahead = 4;
    std::vector<Candidate> candidates;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (i + firsts_ahead < rows_.size()) {
        fetch(first_out(froms[i + firsts_ahead]));
        fetch(first_in(froms[i + firsts_ahead]));
      }
      if (i + seconds_ahead < rows_.size()) {
        if (std::uint32_t first = first_out(froms[i + seconds_ahead]); first != no_slot) fetch(edges->at(first).out.next);
        if (std::uint32_t first = first_in(froms[i + seconds_ahead]); first != no_slot) fetch(edges->at(first).in.next);
      }
      if (i + thirds_ahead < rows_.size()) {
        if (std::uint32_t first = first_out(froms[i + thirds_ahead]); first != no_slot)
          if (std::uint32_t second = edges->at(first).out.next; second != no_slot) fetch(edges->at(second).out.next);
        if (std::uint32_t first = first_in(froms[i + thirds_ahead]); first != no_slot)
          if (std::uint32_t second = edges->at(first).in.next; second != no_slot) fetch(edges->at(second).in.next);
      }
      VT_CHECK(poll_.step());
      std::uint32_t from = froms[i];
      if (from == no_slot) continue;
      std::optional<ElementId> only = key.id(rows_[i].row_context);
      edges_at(*edges, from, forward, backward, [&](const EdgeRecord& record, bool outgoing) {
        std::uint32_t slot = outgoing ? record.end : record.start;
        // Another node than the one of the pattern's exact type fails its type test.
        if (only && nodes->at(slot).id != *only) return;
        candidates.push_back(Candidate{static_cast<std::uint32_t>(i), own, nullptr, &record, slot, outgoing,
                                       record.start == record.end, nullptr, record.edge.object()});
      });
    }
    VT_CHECK(in_node_order(*nodes, candidates, poll_));
    for (Candidate& c : candidates) {
      c.node = &nodes->at(c.slot);
      c.node_object = c.node->node.object();
    }

    std::vector<Context> contexts;
    // A pattern that tests nothing passes every candidate in its row's own context.
    for (std::size_t k = 0; k < candidates.size() && !node_pattern.passes_all(); ++k) {
      VT_CHECK(poll_.step());
      Candidate& c = candidates[k];
      if (k > 0 && candidates[k - 1].slot == c.slot && candidates[k - 1].row == c.row) {
        c.context = candidates[k - 1].context;  // one test per node and row
        continue;
      }
      TestContext context(rows_[c.row].row_context, node_use.binds());
      VT_TRY(bool passed, node_pattern.matches(c.node->node, context.get(), constants_));
      if (!passed) {
        c.context = failed;
      } else if (node_use.binds()) {
        c.context = static_cast<std::int32_t>(contexts.size());
        contexts.push_back(context.take());
      }
    }

    struct Kept {
      std::size_t candidate;
      std::int32_t context;
    };
    std::vector<Kept> kept;
    const bool any_edge = edge_pattern.passes_all();
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      VT_CHECK(poll_.step());
      const Candidate& c = candidates[k];
      if (c.context == failed) continue;
      std::int32_t kept_context = c.context;
      if (!any_edge) {
        Context& base = c.context == own ? rows_[c.row].row_context : contexts[c.context];
        TestContext context(base, edge_use.binds());
        auto passed = py::from_py_result(edge_pattern.matches(c.edge->edge, context.get(), constants_));
        if (!passed) {
          // The node step alone had completed: its rows stay, as they would have.
          VT_CHECK(node_step_rows(*nodes, node_pattern, v, key, candidates, contexts));
          return std::unexpected(std::move(passed.error()));
        }
        if (!*passed) continue;
        if (edge_use.binds()) {
          kept_context = static_cast<std::int32_t>(contexts.size());
          contexts.push_back(context.take());  // `base` is not used after this
        }
      }
      // The chain the edge came from settles one orientation; a self-loop has both.
      bool loop = c.loop;
      int ways = (forward && (c.outgoing || loop)) + (backward && (!c.outgoing || loop));
      for (int w = 0; w < ways; ++w) kept.push_back(Kept{k, kept_context});
    }

    // A row's bindings move into the last row made from it, the others get
    // copies. A failure (copies of many bindings allocate) puts the moved
    // bindings back: the rows are as before the step. So does a request to
    // stop heard in the first half; one heard later waits for the step's
    // end, which comes sooner than putting back would.
    std::vector<std::uint32_t> uses(rows_.size(), 0);
    for (const Kept& k : kept) ++uses[candidates[k.candidate].row];
    Rows out;
    out.reserve(kept.size());
    std::vector<bool> moved(kept.size());
    auto put_back = [&] {
      for (std::size_t j = out.size(); j-- > 0;) {
        if (!moved[j]) continue;
        Bindings& bindings = out[j].bindings;
        bindings.take(e);
        bindings.take(v);
        rows_[candidates[kept[j].candidate].row].bindings = std::move(bindings);
      }
    };
    // The rows and elements are read in node order, all over memory: those
    // a few steps ahead are fetched into the cache meanwhile.
    // The rows first, then the elements their bindings hold.
    constexpr std::size_t rows_ahead = 16, ahead = 8;
    Result<void> stopped;
    try {
      for (std::size_t i = 0; i < kept.size(); ++i) {
        if (stopped) {
          if (auto polled = poll_.step(); !polled) {
            if (2 * i >= kept.size()) {
              stopped = std::move(polled);
            } else {
              put_back();
              return polled;
            }
          }
        }
        if (i + rows_ahead < kept.size()) {
          const char* row = reinterpret_cast<const char*>(&rows_[candidates[kept[i + rows_ahead].candidate].row]);
          for (std::size_t line = 0; line < sizeof(MatchRow); line += 64) __builtin_prefetch(row + line);
          __builtin_prefetch(row + sizeof(MatchRow) - 1);
        }
        if (i + ahead < kept.size()) {
          const Candidate& later = candidates[kept[i + ahead].candidate];
          for (const Bindings::Entry& entry : rows_[later.row].bindings)
            __builtin_prefetch(std::visit([](const auto& element) { return element.object(); }, entry.value));
          __builtin_prefetch(later.node_object);
          __builtin_prefetch(later.edge_object);
        }
        const Kept& k = kept[i];
        const Candidate& c = candidates[k.candidate];
        MatchRow& row = rows_[c.row];
        MatchRow& made = out.emplace_back();
        made.row_context = k.context == own ? row.row_context : contexts[k.context];
        if (--uses[c.row] == 0) {
          made.bindings = std::move(row.bindings);
          moved[i] = true;
        } else {
          made.bindings = row.bindings;
        }
        made.bindings.set(v, Node::from(c.node_object));
        made.bindings.set(e, Edge::from(c.edge_object));
      }
    } catch (...) {
      put_back();
      throw;
    }
    rows_ = std::move(out);
    return stopped;
  }

  // The rows of the node step of a path step: every row with every stored
  // node that passes, node-major. The outcomes of the tests `expand` made
  // (`candidates`, with the contexts they left in `contexts`) are reused; the
  // other nodes are tested now, in the node step's order, and the first error
  // is the node step's: the rows then stay as they were. Past
  // max_node_step_rows the rows stay as they were too.
  template <class Candidate>
  Result<void> node_step_rows(const NodeTable& table, const NodePattern& pattern, const PropertyName& v,
                              const NodeKey& key, const std::vector<Candidate>& candidates,
                              const std::vector<Context>& contexts) {
    std::optional<ElementId> only = key.common_id(rows_);
    std::size_t reach = only ? 1 : table.size();
    if (past_node_step_bound(rows_.size(), reach)) return {};
    std::unordered_map<std::uint64_t, std::int32_t> tested;  // (node slot, row) to the `context` of a candidate
    tested.reserve(candidates.size());
    for (const Candidate& c : candidates) tested.emplace((std::uint64_t(c.slot) << 32) | c.row, c.context);
    bool binds = SchemaUse(pattern).binds();
    Rows out;
    auto visit = [&](std::uint32_t slot) -> Result<void> {
      const NodeRecord& record = table.at(slot);
      for (std::size_t i = 0; i < rows_.size(); ++i) {
        MatchRow& row = rows_[i];
        std::optional<Context> kept;
        if (auto it = tested.find((std::uint64_t(slot) << 32) | i); it != tested.end()) {
          if (it->second == -2) continue;
          kept = it->second == -1 ? row.row_context : contexts[static_cast<std::size_t>(it->second)];
        } else {
          if (!only) {
            std::optional<ElementId> id = key.id(row.row_context);
            if (id && *id != record.id) continue;  // fails the type test
          }
          VT_CHECK(poll_.step());
          TestContext context(row.row_context, binds);
          VT_TRY(bool passed, pattern.matches(record.node, context.get(), constants_));
          if (!passed) continue;
          kept = context.take();
        }
        Bindings bindings = row.bindings;
        bindings.set(v, record.node);
        out.push_back(MatchRow{std::move(bindings), std::move(*kept)});
      }
      return {};
    };
    if (only) {
      if (std::uint32_t slot = table.find(*only); slot != no_slot) VT_CHECK(visit(slot));
    } else {
      for (auto it = table.begin(); it != table.end(); ++it) VT_CHECK(visit(it.slot()));
    }
    rows_ = std::move(out);
    return {};
  }

  // The steps of a path before `until` (0: the first node, then 2i + 1 for
  // node i + 1 and 2i + 2 for edge i), one by one from the rows the path
  // started with: the rows they leave are those a test of step `until`
  // raising would leave. An error of theirs is the one the steps would have
  // met first; the rows then stay as that step leaves them. When a node step
  // would pair more than max_node_step_rows rows with nodes, the rows stay as
  // they were before the path.
  Result<void> redo_steps(const PathPattern& path, const std::vector<PropertyName>& node_names,
                          const std::vector<PropertyName>& edge_names, std::size_t until) {
    if (until == 0) return {};
    Rows before = rows_;
    auto too_many = [&](const NodePattern& pattern, const PropertyName& v) -> Result<bool> {
      if (std::any_of(rows_.begin(), rows_.end(), [&](const MatchRow& r) { return r.bindings.contains(v); }))
        return false;  // narrowing
      VT_TRY(auto table, graph_.nodes().read(node_label));
      std::size_t reach = NodeKey(pattern).common_id(rows_) ? 1 : table->size();
      return past_node_step_bound(std::max<std::size_t>(rows_.size(), 1), reach);
    };
    auto node_step = [&](std::size_t i) -> Result<bool> {
      VT_TRY(bool over, too_many(path.nodes[i], node_names[i]));
      if (over) {
        rows_ = std::move(before);
        return false;
      }
      VT_CHECK(node(path.nodes[i], node_names[i]));
      return !rows_.empty();
    };
    VT_TRY(bool going, node_step(0));
    for (std::size_t i = 0; going && 2 * i + 1 < until; ++i) {
      VT_TRY(going, node_step(i + 1));
      if (!going || 2 * i + 2 >= until) break;
      VT_CHECK(edge(path.edges[i], &edge_names[i], &node_names[i], &node_names[i + 1]));
      going = !rows_.empty();
    }
    return {};
  }

  Graph& graph_;
  Rows& rows_;
  const ConstantsMap& constants_;
  Poll poll_;
};

}  // namespace

Result<void> execute_match(Run& run, const MatchTarget& target, const std::string* where) {
  Matcher matcher(run);
  if (const auto* node = std::get_if<NodePattern>(&target)) {
    if (!node->variable())
      return std::unexpected(err::InvalidQuery{
          "must provide a 'variable' property for the node pattern in match - it usually means providing the "
          "'node' parameter in the match method",
          node_label});
    return matcher.node(*node, PropertyName::intern(*node->variable()));
  }
  if (const auto* edge = std::get_if<MatchEdgeTarget>(&target)) {
    auto name = [](const std::optional<std::string>& text) {
      return text ? PropertyName::intern(*text) : PropertyName();
    };
    PropertyName e = name(edge->pattern.variable()), s = name(edge->start), t = name(edge->end);
    return matcher.edge(edge->pattern, e ? &e : nullptr, s ? &s : nullptr, t ? &t : nullptr, where);
  }
  return matcher.path(std::get<PathPattern>(target), where);
}

}  // namespace vantrel
