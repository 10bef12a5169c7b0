/*
 * Runs a create step of a query over the current match rows. For each row it builds a node or an
 * edge from the target's pattern, adds it to the graph (or reuses the stored one when merge is
 * set), and binds it to the target's variable in that row. Path targets are handed whole to
 * execute_create_path. When there are no rows and the query has no Match or Where operation, a
 * single empty row is added so that a create on its own still runs once. The first failing row
 * stops the step with its error.
 */
#include "vantrel/query/executors/create.hpp"

#include <algorithm>

namespace vantrel {

namespace {

// A variable already bound in this row is refused. When the pattern gives no type, the term's type
// is used, and a pattern with neither is refused. The term is shared into the node's handle, which
// stays empty when there is no term.
Result<void> create_node(Run& run, const CreateNodeTarget& target, MatchRow& row) {
  const NodePattern& pattern = target.pattern;
  const PropertyName& variable = target.variable;
  if (variable && row.bindings.contains(variable))
    return std::unexpected(err::VariableAlreadyExists{*pattern.variable(), "create node 24"});
  VT_TRY(TermPtr term, pattern_term(pattern, row, run.graph));
  VT_TRY(TypePtr type, pattern_type(pattern, row));
  if (!type) {
    if (!term)
      return std::unexpected(
          err::InvalidQuery{"To create a node you must provide either a 'type' or 'type_schema'", "create node 49"});
    type = term->type();
  }
  SharedTerm handle = term ? share_term(std::move(term)) : nullptr;
  VT_TRY(Node node, Node::create(std::move(type), std::move(handle), pattern.properties(), pattern.property_names()));
  VT_CHECK(add_or_reuse_node(run.graph, node, target.merge));
  if (variable) row.bindings.set(variable, std::move(node));
  return {};
}

// The node bound to an endpoint variable of an edge target.
Result<const Node*> endpoint(const MatchRow& row, const PropertyName& interned, const std::string& name,
                             std::string_view side, const char* unbound_label, const char* edge_label) {
  // The endpoint must be bound in this row and bound to a Node. An unbound name and a name bound
  // to an edge get different labels.
  const QueryResult* bound = row.bindings.find(interned);
  if (!bound)
    return std::unexpected(err::InvalidQuery{
        std::string(side) + " node identifier '" + name + "' did not appear in the match.", unbound_label});
  const Node* node = std::get_if<Node>(bound);
  if (!node)
    return std::unexpected(
        err::InvalidQuery{std::string(side) + " node identifier '" + name + "' matches as an edge.", edge_label});
  return node;
}

// Both endpoints are resolved before the term, so an unbound endpoint is reported ahead of a
// missing term. Unlike a node, an edge has no type fallback and must have a term.
Result<void> create_edge(Run& run, const CreateEdgeTarget& target, MatchRow& row) {
  const EdgePattern& pattern = target.pattern;
  const PropertyName& variable = target.variable;
  if (variable && row.bindings.contains(variable))
    return std::unexpected(err::VariableAlreadyExists{*pattern.variable(), "create edge 27"});
  VT_TRY(const Node* start,
         endpoint(row, target.start_name, target.start, "start", "create edge 151", "create edge 141"));
  VT_TRY(const Node* end, endpoint(row, target.end_name, target.end, "end", "create edge 171", "create edge 161"));
  VT_TRY(TermPtr term, pattern_term(pattern, row, run.graph));
  if (!term)
    return std::unexpected(
        err::InvalidQuery{"To create an edge you must provide either a 'term' or 'term_schema'", "create edge 43"});
  VT_TRY(Edge edge, add_or_reuse_edge(run.graph, std::move(term), *start, *end, pattern.properties(), target.merge));
  if (variable) row.bindings.set(variable, std::move(edge));
  return {};
}

// Only Match and Where count as searches for the empty-row rule in execute_create.
bool searches(const QueryOperation& operation) {
  return std::holds_alternative<op::Match>(operation) || std::holds_alternative<op::Where>(operation);
}

}  // namespace

Result<void> add_or_reuse_node(Graph& graph, Node& node, bool reuse) {
  // A node reused is the stored one; a node inserted stays the caller's
  // (whose term handle the stored node shares).
  Node reused;
  // Without reuse, a null is passed and any failure from add_node is returned as it is.
  VT_CHECK(graph.add_node(node, reuse ? &reused : nullptr));
  if (reused) node = std::move(reused);
  return {};
}

Result<Edge> add_or_reuse_edge(Graph& graph, TermPtr term, const Node& start, const Node& end,
                               std::optional<PropertyMap> properties, bool reuse) {
  // Only an EdgeAlreadyExists error with reuse set becomes success, and it returns the existing
  // edge. Every other error, or that same error without reuse, is returned unchanged.
  auto added = graph.add_edge(std::move(term), start, end, std::move(properties));
  if (added) return added;
  auto* exists = std::get_if<err::EdgeAlreadyExists>(&added.error());
  if (!exists || !reuse) return added;
  return Edge::from(exists->existing.get());
}

Result<void> execute_create(Run& run, const CreateTarget& target) {
  // If the query searches and found nothing, rows stays empty and the loop creates nothing.
  if (run.rows.empty()) {
    // Asked once per run: a long list of creates would ask at each.
    if (!run.lists_search) run.lists_search = run.operations.any_of(searches);
    if (!*run.lists_search) run.rows.emplace_back();
  }
  if (const auto* path = std::get_if<CreatePathTarget>(&target))
    return execute_create_path(run, path->pattern, path->merge);
  // By index: the rows cannot change under us (the query is held), but a
  // constant's callable runs in between.
  for (std::size_t i = 0; i < run.rows.size(); ++i) {
    // poll is called before each row, so a long create can still stop part way through.
    VT_CHECK(run.poll());
    // The target's kind is checked on every row, since a path target has already returned above.
    if (const auto* node = std::get_if<CreateNodeTarget>(&target)) {
      VT_CHECK(create_node(run, *node, run.rows[i]));
    } else {
      VT_CHECK(create_edge(run, std::get<CreateEdgeTarget>(target), run.rows[i]));
    }
  }
  return {};
}

}  // namespace vantrel
