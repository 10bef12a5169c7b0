#include "vantrel/query/run.hpp"

#include <unordered_set>

#include "vantrel/query/executors/create.hpp"
#include "vantrel/query/executors/match.hpp"
#include "vantrel/query/order.hpp"
#include "vantrel/query/where.hpp"

namespace vantrel {

namespace {

struct Interpreter {
  Run& run;
  std::size_t at = 0;  // the position of the operation being run

  Result<void> operator()(const op::Match& match) {
    // Once a match or where has found nothing, later ones find nothing either.
    bool fresh = !(run.rows.empty() && run.searched);
    run.searched = true;
    if (!fresh) return {};
    const op::Where* next = at + 1 < run.operations.size() ? std::get_if<op::Where>(&run.operations[at + 1]) : nullptr;
    return execute_match(run, match.target, next ? &next->condition : nullptr);
  }

  Result<void> operator()(const op::Where& where) {
    run.searched = true;
    // Compiled before any row is looked at, so that a condition that cannot
    // compile is an error even when there are no rows.
    VT_TRY(RowCondition condition, RowCondition::compile(where.condition));
    // Every row is decided before any is dropped: an error leaves the rows as they were.
    std::vector<bool> keep(run.rows.size());
    // The query is held for the run, so the str() calls of a conversion
    // cannot reach these rows or their bindings.
    for (std::size_t i = 0; i < run.rows.size(); ++i) {
      VT_CHECK(run.poll());
      const Bindings& bindings = run.rows[i].bindings;
      // Only what the condition reads is converted.
      VT_TRY(std::optional<bool> decided, condition.run(
          [&](const PropertyName& name) -> std::optional<Properties> {
            const QueryResult* bound = bindings.find(name);
            if (!bound) return std::nullopt;
            return result_properties(*bound);
          },
          false));
      keep[i] = *decided;
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < run.rows.size(); ++i) {
      if (!keep[i]) continue;
      if (kept != i) run.rows[kept] = std::move(run.rows[i]);
      ++kept;
    }
    run.rows.erase(run.rows.begin() + static_cast<std::ptrdiff_t>(kept), run.rows.end());
    return {};
  }

  Result<void> operator()(const op::Create& create) { return execute_create(run, create.target); }

  Result<void> operator()(const op::Add& add) {
    if (run.rows.empty() && !run.searched) run.rows.emplace_back();
    for (MatchRow& row : run.rows) {
      VT_CHECK(run.poll());
      if (const auto* type = std::get_if<AddType>(&add.add)) {
        VT_CHECK(row.row_context.add_type(type->variable, type->type));
      } else {
        const auto& term = std::get<AddTerm>(add.add);
        VT_CHECK(row.row_context.add_term(term.variable, term.term));
      }
    }
    return {};
  }

  Result<void> operator()(const op::Put& put) {
    const PropertyName name = PropertyName::lookup(put.variable);
    for (std::size_t i = 0; i < run.rows.size(); ++i) {
      VT_CHECK(run.poll());
      MatchRow& row = run.rows[i];
      TermPtr term;
      if (put.term) {
        term = put.term;
      } else if (put.term_schema) {
        VT_TRY(term, TermSchema::generate_term(put.term_schema->compiled(), row.row_context, run.graph.constants()));
      } else {
        return std::unexpected(
            err::InvalidQuery{"must provide the 'term' or the 'term_schema' in the put query", "execute put"});
      }
      QueryResult* bound = row.bindings.find(name);
      if (!bound) return std::unexpected(err::VariableNotFound{put.variable, "execute put"});
      Node* node = std::get_if<Node>(bound);
      if (!node)
        return std::unexpected(err::InvalidQuery{
            "Variable '" + put.variable + "' previously assigned to an edge has been accessed as a node",
            "execute put"});
      // A term must fit its node, or propagation would fail far from the cause.
      if (!type_eq(node->type(), term->type()))
        return std::unexpected(err::TypeMismatch{node->type()->text(), term->type()->text(), "execute put"});
      if (node->term()) {
        // Also written through the handle the copy shares with the stored
        // node and the copies taken with it, by the store, once it has
        // checked everything: a refused put shows nowhere.
        VT_CHECK(run.graph.set_node_term(node->id(), std::move(term), node->term().get()));
      } else {
        Node given = node->with_term(share_term(term));
        VT_CHECK(run.graph.set_node_term(node->id(), std::move(term)));
        *node = std::move(given);
      }
    }
    return {};
  }

  Result<void> operator()(const op::Set& set) {
    PropertyName name = PropertyName::lookup(set.variable);
    for (std::size_t i = 0; i < run.rows.size(); ++i) {
      VT_CHECK(run.poll());
      const QueryResult* bound = run.rows[i].bindings.find(name);
      if (!bound) return std::unexpected(err::VariableNotFound{set.variable, "execute set"});
      if (const Node* node = std::get_if<Node>(bound)) {
        VT_CHECK(run.graph.set_node_properties(node->id(), set.properties, set.overwrite, "execute set"));
      } else {
        VT_CHECK(run.graph.set_edge_properties(std::get<Edge>(*bound).id(), set.properties, set.overwrite,
                                               "execute set"));
      }
    }
    return {};
  }

  Result<void> operator()(const op::Delete& del) {
    // Within one delete an element goes once: later rows or variables bound to
    // it, and edges that went with a removed node, are passed over.
    struct IdHash {
      std::size_t operator()(const ElementId& id) const noexcept { return id.hash(); }
    };
    std::unordered_set<ElementId, IdHash> removed;
    std::vector<PropertyName> names;
    names.reserve(del.variables.size());
    for (const std::string& variable : del.variables) names.push_back(PropertyName::lookup(variable));
    for (MatchRow& row : run.rows) {
      VT_CHECK(run.poll());
      for (std::size_t k = 0; k < names.size(); ++k) {
        std::optional<QueryResult> bound = row.bindings.take(names[k]);
        if (!bound) return std::unexpected(err::VariableNotFound{del.variables[k], "delete"});
        const ElementId& id = result_id(*bound);
        if (removed.contains(id)) continue;
        if (std::holds_alternative<Node>(*bound)) {
          std::vector<ElementId> edges;
          VT_CHECK(run.graph.remove_node(id, &edges));
          for (const ElementId& edge : edges) removed.insert(edge);
        } else {
          VT_CHECK(run.graph.remove_edge(id));
        }
        removed.insert(id);
      }
    }
    return {};
  }

  Result<void> operator()(const op::With& with) {
    std::vector<PropertyName> names;
    names.reserve(with.variables.size());
    for (const std::string& variable : with.variables) names.push_back(PropertyName::intern(variable));
    for (MatchRow& row : run.rows) {
      VT_CHECK(run.poll());
      Bindings kept;
      for (std::size_t k = 0; k < names.size(); ++k) {
        const QueryResult* bound = row.bindings.find(names[k]);
        if (!bound) return std::unexpected(err::VariableNotFound{with.variables[k], "with"});
        kept.set(names[k], *bound);
      }
      row.bindings = std::move(kept);
    }
    return {};
  }

  Result<void> operator()(const op::OrderBy& order) {
    VT_TRY(auto keys, parse_order_keys(order.keys));
    return order_rows(run.rows, keys, order.ascending);
  }

  Result<void> operator()(const op::Limit& limit) {
    if (limit.count < run.rows.size())
      run.rows.erase(run.rows.begin() + static_cast<std::ptrdiff_t>(limit.count), run.rows.end());
    return {};
  }

  Result<void> operator()(const op::Skip& skip) {
    if (skip.count >= run.rows.size()) {
      run.rows.clear();
    } else {
      run.rows.erase(run.rows.begin(), run.rows.begin() + static_cast<std::ptrdiff_t>(skip.count));
    }
    return {};
  }
};

}  // namespace

Result<void> execute_operations(Graph& graph, Rows& rows, OperationList operations) {
  Run run{graph, rows, operations};
  Interpreter interpreter{run};
  // By index: the list may grow meanwhile (another query sharing it appends),
  // but its elements never move.
  for (std::size_t i = 0; i < operations.size(); ++i) {
    // Between operations nothing is locked: a long query stops here at Ctrl-C.
    VT_CHECK(run.poll());
    interpreter.at = i;
    VT_CHECK(std::visit(interpreter, operations[i]));
  }
  return {};
}

}  // namespace vantrel
