#pragma once
// The create and merge operations: build the elements a target describes, per
// row, insert them into the graph and bind them.
#include <string_view>

#include "vantrel/errors.hpp"
#include "vantrel/patterns/type_schema.hpp"
#include "vantrel/query/model.hpp"

namespace vantrel {

// Seeds one empty row when there are no rows and the operation list holds no
// match and no where; then handles the target for every row.
Result<void> execute_create(Run& run, const CreateTarget& target);

// A path target, after seeding: works out missing types and terms along the
// path, then creates nodes and edges.
Result<void> execute_create_path(Run& run, const PathPattern& path, bool merge);

// Shared by the node, edge and path creators.

// The pattern's type, or the one its type schema generates in the row's
// context; null for neither.
template <class Pattern>
Result<TypePtr> pattern_type(const Pattern& pattern, const MatchRow& row) {
  if (const TypePtr* type = pattern.type()) return *type;
  if (const TypeSchema* schema = pattern.type_schema())
    return TypeSchema::generate_type(schema->compiled(), row.row_context);
  return TypePtr();
}

// The pattern's term, or the one its term schema generates in the row's
// context; null for neither.
template <class Pattern>
Result<TermPtr> pattern_term(const Pattern& pattern, const MatchRow& row, const Graph& graph) {
  if (const TermPtr* term = pattern.term()) return *term;
  if (const TermSchema* schema = pattern.term_schema())
    return TermSchema::generate_term(schema->compiled(), row.row_context, graph.constants());
  return TermPtr();
}

// Inserts `node`. On a duplicate, when `reuse` is set, `node` becomes the
// stored one; every other failure is returned.
Result<void> add_or_reuse_node(Graph& graph, Node& node, bool reuse);

// Inserts the edge. On a duplicate, when `reuse` is set, the result is the
// stored edge; every other failure is returned.
Result<Edge> add_or_reuse_edge(Graph& graph, TermPtr term, const Node& start, const Node& end,
                               std::optional<PropertyMap> properties, bool reuse);

}  // namespace vantrel
