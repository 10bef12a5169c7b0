#pragma once
// The query engine's records: rows of bound graph elements, the recorded
// operations, and what one run of the operation list works on.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vantrel/context.hpp"
#include "vantrel/errors.hpp"
#include "vantrel/graph/edge.hpp"
#include "vantrel/graph/node.hpp"
#include "vantrel/graph/property_map.hpp"
#include "vantrel/graph/store.hpp"
#include "vantrel/patterns/edge.hpp"
#include "vantrel/patterns/node.hpp"
#include "vantrel/patterns/path.hpp"
#include "vantrel/patterns/term_schema.hpp"
#include "vantrel/utils/ordered_map.hpp"

namespace vantrel {

// A graph element bound in a row: a copy taken when it was bound, sharing the
// stored element's type, term handle and endpoints, owning its property map.
using QueryResult = std::variant<Node, Edge>;

// A copy of a node or edge (Node::clone, Edge::clone) that carries the
// identifier when it is known: it follows the shared type or term.
template <class Element>
Result<Element> copy_element(const Element& element) {
  VT_TRY(Element copy, element.clone());
  copy.uid_cache = element.uid_cache;
  return copy;
}

// A copy of a bound element.
Result<QueryResult> clone_result(const QueryResult& result);

// The element's identifier.
std::string_view result_uid(const QueryResult& result);

// The copy's own property map.
const SharedPropertyMap& result_properties(const QueryResult& result);

// Variable name to bound element. Rows usually bind a handful of names, which
// the map scans linearly; a long created or matched path binds one name per
// element, which the map's index keeps cheap. Iteration order carries no meaning.
class Bindings {
 public:
  using Entry = OrderedMap<QueryResult>::Entry;  // .key: the name, .value

  const QueryResult* find(std::string_view name) const noexcept { return map_.find(name); }
  QueryResult* find(std::string_view name) noexcept { return map_.find(name); }
  bool contains(std::string_view name) const noexcept { return map_.contains(name); }
  // Binds `name`, replacing an earlier binding of it.
  void set(std::string name, QueryResult value) { map_.assign(std::move(name), std::move(value)); }
  // The removed binding, if any.
  std::optional<QueryResult> take(std::string_view name);
  // Removes, in one pass, every binding whose name `drop` accepts.
  template <class Pred>
  void erase_if(Pred&& drop) {
    map_.erase_if(std::forward<Pred>(drop));
  }
  std::size_t size() const noexcept { return map_.size(); }
  bool empty() const noexcept { return map_.empty(); }
  auto begin() const noexcept { return map_.begin(); }
  auto end() const noexcept { return map_.end(); }

  // Every element copied.
  Result<Bindings> clone() const;

 private:
  OrderedMap<QueryResult> map_;
};

struct MatchRow {
  Bindings bindings;
  Context row_context;

  Result<MatchRow> clone() const;
};

// ---- operations -------------------------------------------------------------------

struct MatchEdgeTarget {
  EdgePattern pattern;  // direction forward when built by Query.match
  std::optional<std::string> start;
  std::optional<std::string> end;
};

// MatchTarget::Node, MatchTarget::Edge, MatchTarget::Path.
using MatchTarget = std::variant<NodePattern, MatchEdgeTarget, PathPattern>;

struct CreateNodeTarget {
  NodePattern pattern;
  bool merge;
};
struct CreateEdgeTarget {
  EdgePattern pattern;
  std::string start;
  std::string end;
  bool merge;
};
struct CreatePathTarget {
  PathPattern pattern;
  bool merge;
};
// CreateTarget::Node, CreateTarget::Edge, CreateTarget::Path.
using CreateTarget = std::variant<CreateNodeTarget, CreateEdgeTarget, CreatePathTarget>;

struct AddType {
  std::string variable;
  TypePtr type;
};
struct AddTerm {
  std::string variable;
  TermPtr term;
};
// AddOp::Type, AddOp::Term.
using AddOp = std::variant<AddType, AddTerm>;

namespace op {
struct Match {
  MatchTarget target;
};
struct Where {
  std::string condition;
};
struct Create {
  CreateTarget target;
};
struct Add {
  AddOp add;
};
struct Put {
  std::string variable;
  TermPtr term;                           // null when absent
  std::optional<TermSchema> term_schema;  // never both
};
struct Set {
  std::string variable;
  PropertyMap properties;  // deep-copied once, when built
  bool overwrite;
};
struct Delete {
  std::vector<std::string> variables;
};
struct With {
  std::vector<std::string> variables;
};
struct OrderBy {
  std::vector<std::string> keys;
  bool ascending;
};
struct Limit {
  std::uint64_t count;
};
struct Skip {
  std::uint64_t count;
};
}  // namespace op

using QueryOperation = std::variant<op::Match, op::Where, op::Create, op::Add, op::Put, op::Set, op::Delete, op::With,
                                    op::OrderBy, op::Limit, op::Skip>;

// Copies texts, lists and patterns, shares types, terms and parsed schemas, and
// takes every Python reference again. Needs the interpreter lock.
QueryOperation clone_operation(const QueryOperation& operation);

// What one run of the operation list works on.
struct Run {
  Graph& graph;
  std::vector<MatchRow>& rows;
  const std::vector<QueryOperation>& operations;
  // A match or where has run: from then on, no rows means nothing found, not
  // a fresh start.
  bool searched = false;
};

}  // namespace vantrel
