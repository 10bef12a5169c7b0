#pragma once
// The three tests that node and edge patterns run against an element: its type,
// its term, its properties. A compiled matcher is the one store of what a
// pattern asks of a type or a term: nothing, one exact value, or a schema.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "vantrel/context.hpp"
#include "vantrel/errors.hpp"
#include "vantrel/graph/element.hpp"
#include "vantrel/graph/property_map.hpp"
#include "vantrel/patterns/term_schema.hpp"
#include "vantrel/patterns/type_schema.hpp"
#include "vantrel/runtime/boundary.hpp"
#include "vantrel/typing/constants.hpp"
#include "vantrel/typing/term.hpp"
#include "vantrel/typing/types.hpp"

namespace vantrel {

template <class Value, class SchemaT>
class CompiledMatcher {
 public:
  struct Any {};
  struct Exact {
    Value value;  // shared with whoever gave it
  };
  struct Schema {
    SchemaT schema;  // its own copy
  };

  CompiledMatcher() = default;
  // `exact` may be null; the caller has made sure that not both are given.
  CompiledMatcher(Value exact, std::optional<SchemaT> schema) {
    if (exact) {
      variant_ = Exact{std::move(exact)};
    } else if (schema) {
      variant_ = Schema{std::move(*schema)};
    }
  }

  bool any() const noexcept { return std::holds_alternative<Any>(variant_); }
  // The exact value, or null.
  const Value* exact() const noexcept {
    auto* e = std::get_if<Exact>(&variant_);
    return e ? &e->value : nullptr;
  }
  // The schema, or null.
  const SchemaT* schema() const noexcept {
    auto* s = std::get_if<Schema>(&variant_);
    return s ? &s->schema : nullptr;
  }
  const std::variant<Any, Exact, Schema>& variant() const noexcept { return variant_; }

 private:
  std::variant<Any, Exact, Schema> variant_;
};

using CompiledTypeMatcher = CompiledMatcher<TypePtr, TypeSchema>;
using CompiledTermMatcher = CompiledMatcher<TermPtr, TermSchema>;
using CompiledTypeNodeMatcher = CompiledTypeMatcher;
using CompiledTermNodeMatcher = CompiledTermMatcher;
using CompiledTypeEdgeMatcher = CompiledTypeMatcher;
using CompiledTermEdgeMatcher = CompiledTermMatcher;

// Any passes; Exact compares identifiers; Schema matches in `context`, whose
// new bindings stay whatever the outcome.
Result<bool> type_test(const CompiledTypeMatcher& matcher, const TypePtr& type, Context& context);
Result<bool> term_test(const CompiledTermMatcher& matcher, const TermPtr& term, Context& context,
                       const ConstantsMap& constants);

// Why a test could not decide: an error, or a Python exception (left pending)
// from a value's equality or truth.
using PropertyTestFailure = std::variant<VantrelError, py::PyErrSet>;

// Every wanted entry must be present among the element's properties and
// compare equal by Python ==, the element's value on the left. `names` are
// the wanted entries' names, interned, in the same order.
std::expected<bool, PropertyTestFailure> property_test(const PropertyMap& wanted, std::span<const PropertyName> names,
                                                       Properties element);

// "Cannot specify both 'type' and 'type_schema' ..." for the pattern class named.
VantrelError both_given(std::string_view class_name, std::string_view part);

// The text form shared by both pattern kinds: "<class>(part, part, ...)" with
// the variable, type, type schema, term, term schema and non-empty properties,
// each only when present, then the direction when given.
std::string pattern_text(std::string_view class_name, const std::optional<std::string>& variable,
                         const CompiledTypeMatcher& type, const CompiledTermMatcher& term,
                         const PropertyMap& properties, std::optional<std::string_view> direction);

}  // namespace vantrel
