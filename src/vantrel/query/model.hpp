#pragma once
// The query engine's records: rows of bound graph elements, the recorded
// operations, and what one run of the operation list works on.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <memory>
#include <new>
#include <variant>
#include <vector>

#include "vantrel/context.hpp"
#include "vantrel/errors.hpp"
#include "vantrel/graph/element.hpp"
#include "vantrel/graph/property_map.hpp"
#include "vantrel/graph/store.hpp"
#include "vantrel/patterns/edge.hpp"
#include "vantrel/patterns/node.hpp"
#include "vantrel/patterns/path.hpp"
#include "vantrel/patterns/term_schema.hpp"
#include "vantrel/runtime/boundary.hpp"
#include "vantrel/runtime/interrupt.hpp"
#include "vantrel/utils/big_blocks.hpp"
#include "vantrel/utils/ordered_map.hpp"
#include "vantrel/utils/small_vector.hpp"

namespace vantrel {

// A graph element bound in a row: a reference to a Node or Edge object, taken
// when it was bound. Elements never change, so the reference is the row's
// copy: it shares the stored element's type, term handle and endpoints, and
// its properties stay as they were when it was bound.
using QueryResult = std::variant<Node, Edge>;

// The element's identifier and properties.
const ElementId& result_id(const QueryResult& result);
Properties result_properties(const QueryResult& result) noexcept;

// Variable name to bound element. Rows bind a handful of names, which are
// interned: a lookup compares pointers. A row that binds many (one long query
// naming every element it creates) also keeps an index of positions by name,
// so that a lookup stays constant however long the query. Iteration order
// carries no meaning. Three names (a node, an edge and the node it reaches)
// fit in the row itself: a smaller row is quicker to make and drop by the
// million than a fourth name saved from the heap.
class Bindings {
 public:
  struct Entry {
    PropertyName name;
    QueryResult value;
  };

  Bindings() noexcept = default;
  Bindings(const Bindings& o);
  Bindings(Bindings&&) noexcept = default;
  Bindings& operator=(const Bindings& o);
  Bindings& operator=(Bindings&&) noexcept = default;
  ~Bindings() = default;

  const QueryResult* find(const PropertyName& name) const noexcept;
  QueryResult* find(const PropertyName& name) noexcept {
    return const_cast<QueryResult*>(std::as_const(*this).find(name));
  }
  const QueryResult* find(std::string_view name) const noexcept { return find(PropertyName::lookup(name)); }
  QueryResult* find(std::string_view name) noexcept { return find(PropertyName::lookup(name)); }
  bool contains(const PropertyName& name) const noexcept { return find(name) != nullptr; }
  bool contains(std::string_view name) const noexcept { return find(name) != nullptr; }
  // Binds `name`, replacing an earlier binding of it.
  void set(const PropertyName& name, QueryResult value);
  void set(std::string_view name, QueryResult value) { set(PropertyName::intern(name), std::move(value)); }
  // The removed binding, if any.
  std::optional<QueryResult> take(const PropertyName& name);
  std::optional<QueryResult> take(std::string_view name) { return take(PropertyName::lookup(name)); }
  // Removes every binding whose name text `drop` accepts.
  template <class Pred>
  void erase_if(Pred&& drop) {
    const std::size_t before = entries_.size();
    entries_.erase_if([&](const Entry& e) { return drop(e.name.text()); });
    if (index_ && entries_.size() != before) {
      index_.reset();  // the entries moved; without memory for a new index they are searched in a line
      try {
        reindex();
      } catch (const std::bad_alloc&) {
      }
    }
  }
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  void clear() noexcept {
    entries_.clear();
    index_.reset();
  }
  auto begin() const noexcept { return entries_.begin(); }
  auto end() const noexcept { return entries_.end(); }
  void reserve(std::size_t n) { entries_.reserve(n); }

  // Below this many names a search along the entries is quicker than the
  // index, and a copy of them costs little.
  static constexpr std::size_t indexed_from = 16;

 private:
  static constexpr std::uint32_t empty_slot = UINT32_MAX;

  // Open addressing with linear probing over the entries' positions:
  // index_[0] is the mask (slots - 1), the slots follow.
  std::uint32_t mask() const noexcept { return index_[0]; }
  std::uint32_t* slots() const noexcept { return index_.get() + 1; }
  std::uint32_t home(const PropertyName& name) const noexcept {
    return static_cast<std::uint32_t>(name.hash()) & mask();
  }
  // The slot holding the position of `name`'s entry, or an empty slot.
  std::uint32_t* slot_of(const PropertyName& name) const noexcept;
  // Makes the index anew for the entries as they stand (room for twice as many).
  void reindex();
  void forget(std::uint32_t* slot) noexcept;

  SmallVector<Entry, 3> entries_;
  std::unique_ptr<std::uint32_t[]> index_;  // null until the row binds indexed_from names
};

struct MatchRow {
  Bindings bindings;
  Context row_context;
};

// A query's rows, which may run to millions.
using Rows = BigVector<MatchRow>;

// Counts the steps of a walk that may end between any two of them (nothing
// is locked for writing there) and, every 2^Shift, runs the signal handlers:
// a request to stop comes back as the error, its exception pending.
template <unsigned Shift>
class StopPoll {
 public:
  Result<void> step() {
    if (poll_.due() && signals_pending()) return std::unexpected(py::unconverted_exception());
    return {};
  }

 private:
  SignalPollEvery<Shift> poll_;
};

// ---- operations -------------------------------------------------------------------

struct MatchEdgeTarget {
  EdgePattern pattern;  // direction forward when built by Query.match
  std::optional<std::string> start;
  std::optional<std::string> end;
};

// MatchTarget::Node, MatchTarget::Edge, MatchTarget::Path.
using MatchTarget = std::variant<NodePattern, MatchEdgeTarget, PathPattern>;

// The names a create binds and reads are interned once, when the operation is
// built, so that a run looks them up by pointer: a long query binds many.
struct CreateNodeTarget {
  CreateNodeTarget(NodePattern pattern, bool merge);
  NodePattern pattern;
  bool merge;
  PropertyName variable;  // the pattern's; empty when it has none
};
struct CreateEdgeTarget {
  CreateEdgeTarget(EdgePattern pattern, std::string start, std::string end, bool merge);
  EdgePattern pattern;
  std::string start;
  std::string end;
  bool merge;
  PropertyName variable, start_name, end_name;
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

// An append-only list of operations that queries share; each operation has
// its own allocation, so none moves while the list grows.
using OperationVector = std::vector<std::unique_ptr<const QueryOperation>>;

// A query's operations: a prefix of such a list.
struct OperationList {
  const OperationVector* list = nullptr;
  std::size_t length = 0;

  std::size_t size() const noexcept { return length; }
  const QueryOperation& operator[](std::size_t i) const noexcept { return *(*list)[i]; }
  template <class Pred>
  bool any_of(Pred&& pred) const {
    for (std::size_t i = 0; i < length; ++i)
      if (pred(*(*list)[i])) return true;
    return false;
  }
};

// What one run of the operation list works on.
struct Run {
  Graph& graph;
  Rows& rows;
  OperationList operations;
  // A match or where has run: from then on, no rows means nothing found, not
  // a fresh start.
  bool searched = false;
  // Whether the list holds a match or a where, once a create has asked.
  std::optional<bool> lists_search;
  // Steps of the run (operations, rows, elements created) between which
  // nothing is locked for writing.
  StopPoll<8> signals;

  // Counts one such step; a request to stop ends the run with it as its
  // error, keeping what ran before.
  Result<void> poll() { return signals.step(); }
};

}  // namespace vantrel
