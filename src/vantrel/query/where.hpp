#pragma once
// The WHERE evaluator: rewrites a condition's keywords (AND, OR, NOT, XOR, a
// lone "=", STARTS WITH, ENDS WITH, CONTAINS) into the expression language,
// compiles it and runs it per row; and the conversion of Python property
// values into expression values.
#include <Python.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/errors.hpp"
#include "vantrel/expr/program.hpp"
#include "vantrel/expr/value.hpp"
#include "vantrel/graph/element.hpp"
#include "vantrel/graph/property_map.hpp"
#include "vantrel/query/model.hpp"
#include "vantrel/runtime/interrupt.hpp"

namespace vantrel {

class Evaluator {
 public:
  Evaluator();
  Evaluator(Evaluator&&) noexcept;
  Evaluator& operator=(Evaluator&&) noexcept;
  ~Evaluator();

  // The condition with the eight rules applied, in one pass, outside quoted literals.
  std::string rewrite(std::string_view condition) const;

  // Rewrites and compiles; a compile error is EvaluationError, its position
  // counted in the condition as given.
  Result<expr::Program> compile(std::string_view condition) const;

  // Runs a compiled condition; a run-time error or a result that is not a
  // bool is EvaluationError.
  Result<bool> eval(const expr::Program& program, const expr::Scope& scope) const;

  // rewrite, compile and run.
  Result<bool> eval(const expr::Scope& scope, std::string_view condition) const;

 private:
  // Long rewrites and runs, over one row or many, poll for signals.
  mutable SignalPoll poll_;
};

// The properties of one element that a condition reads (`reads`: those it
// names, or all of them when it uses the variable whole) as an expression map,
// each value through to_dynamic. The caller holds the interpreter lock.
// Fails only as to_dynamic does.
Result<expr::Value> props_as_map(Properties properties, const struct ReadVariable& reads);

// What a condition reads of one variable, its names interned once for the
// loops that run per row (which then compare pointers).
struct ReadVariable {
  PropertyName name;
  const expr::Reads::Variable* read;  // in the program, which outlives this
  std::vector<PropertyName> members;  // parallel to read->members; empty for a name no element has
};
ReadVariable read_variable(const expr::Reads::Variable& read);
std::vector<ReadVariable> read_variables(const expr::Program& program);

// A compiled condition run over row after row. What it reads of each
// variable's element is kept between rows: a map with the same members
// present as the last row's only gets its values refilled, and plain values
// (None, bool, int in 64 bits, float, str) are read without Python code. The
// where runs every row through it; a match may try it early (EarlyFilter).
class RowCondition {
 public:
  // Rewrites and compiles; a compile error is EvaluationError.
  static Result<RowCondition> compile(std::string_view condition);

  // Calls f(name) for each variable the condition reads.
  template <class F>
  void for_each_variable(F&& f) const {
    for (const Variable& v : state_) f(v.reads.name);
  }

  // The condition over one row. properties_of(name) gives the properties of
  // the element bound to that name, or nullopt when the row binds none (the
  // scope then lacks the name). With `plain_only`, a value that is not plain
  // leaves the row undecided (nullopt) instead of being converted through
  // to_dynamic. Fails as to_dynamic and Evaluator::eval do.
  template <class PropertiesOf>
  Result<std::optional<bool>> run(PropertiesOf&& properties_of, bool plain_only);

  RowCondition(RowCondition&&) noexcept;
  RowCondition& operator=(RowCondition&&) noexcept;
  ~RowCondition();

 private:
  // What is kept of one variable between rows: which of the members it reads
  // its map holds now, so that the next row with the same ones only refills
  // their values.
  struct Variable {
    ReadVariable reads;
    expr::Value map;
    std::vector<PyObject*> values;  // this row's, borrowed, while it is filled
    std::vector<bool> present;
    std::vector<expr::Value*> slots;  // into `map`, of the members present, while `built`
    bool built = false;
  };
  // The map of one variable's properties for this row; false when a value
  // read is not plain and `plain_only` is set.
  Result<bool> fill(Variable& variable, Properties properties, bool plain_only);
  // The row whose elements' properties are in bound_.
  Result<std::optional<bool>> run_bound(bool plain_only);
  Result<std::optional<bool>> evaluate();
  void reclaim() noexcept;

  explicit RowCondition(expr::Program program);

  Evaluator evaluator_;
  expr::Program program_;
  std::vector<Variable> state_;
  expr::Scope scope_;
  std::vector<std::optional<Properties>> bound_;  // parallel to state_: this row's
  // For a condition made only of comparisons of members with literals: runs
  // it on the members' values as they are, while they are plain.
  std::unique_ptr<struct Comparisons> comparisons_;
};

template <class PropertiesOf>
Result<std::optional<bool>> RowCondition::run(PropertiesOf&& properties_of, bool plain_only) {
  for (std::size_t k = 0; k < state_.size(); ++k) bound_[k] = properties_of(state_[k].reads.name);
  return run_bound(plain_only);
}

// A WHERE condition tried on rows that a match is still making, so that rows
// it will drop need not be made or extended first. It decides a row only when
// that cannot change what the where itself later finds: every variable it
// reads is bound (and is never bound otherwise later), every property it
// reads is a plain value (converted without Python code), and it runs without
// error; a row it cannot decide is kept. The where still runs over the rows
// that stay.
class EarlyFilter {
 public:
  // Null when the condition cannot be compiled or reads a name that a path
  // hands out for itself (placeholders go before the where runs).
  static std::unique_ptr<EarlyFilter> make(std::string_view condition);

  template <class F>
  void for_each_variable(F&& f) const {
    condition_.for_each_variable(std::forward<F>(f));
  }
  // False when the row will surely be dropped by the where; true otherwise.
  Result<bool> keeps(const Bindings& bindings);
  // The same for a row not made yet: properties_of(name) as for RowCondition::run.
  // Nullopt when the row is undecided.
  template <class PropertiesOf>
  Result<std::optional<bool>> decides(PropertiesOf&& properties_of) {
    auto outcome = condition_.run(std::forward<PropertiesOf>(properties_of), true);
    if (!outcome) {
      // A request to stop is no undecided row.
      if (std::holds_alternative<err::StopRequest>(outcome.error())) return std::unexpected(std::move(outcome).error());
      return std::optional<bool>();
    }
    return *outcome;
  }

 private:
  explicit EarlyFilter(RowCondition condition) : condition_(std::move(condition)) {}
  RowCondition condition_;
};

// A Python value as an expression value; the caller holds the interpreter
// lock. None is unit, bool bool, an int an int when it fits in 64 bits, else a
// float when it converts, else its str(); floats, str, list and dict convert
// to their kinds (a dict's keys that are not str by their str()); anything
// else, a container already being converted (a cycle) and a container nested
// deeper than max_value_depth become their str() text (a str() that raises
// gives "<unprintable T object>" and goes to the unraisable hook). Fails only
// with a request to stop raised by a str(), and with MemoryError, naming
// `property`, for a value whose shared lists and dicts would expand past
// max_value_items items: both raised as they are.
Result<expr::Value> to_dynamic(PyObject* value, std::string_view property);

}  // namespace vantrel
