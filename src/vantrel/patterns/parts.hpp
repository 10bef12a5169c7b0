#pragma once
// What node and edge patterns share: the variable a match binds, what they
// ask of a type and of a term (nothing, one exact value, or a schema), and
// properties whose values must equal the element's; the checks made when a
// pattern is built, the three tests of a match, and the text form.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "vantrel/context.hpp"
#include "vantrel/errors.hpp"
#include "vantrel/graph/property_map.hpp"
#include "vantrel/patterns/matchers.hpp"
#include "vantrel/runtime/boundary.hpp"
#include "vantrel/typing/constants.hpp"

namespace vantrel {

class PatternParts {
 public:
  const std::optional<std::string>& variable() const noexcept { return variable_; }
  // Null when absent.
  const TypePtr* type() const noexcept { return type_matcher_.exact(); }
  const TypeSchema* type_schema() const noexcept { return type_matcher_.schema(); }
  const TermPtr* term() const noexcept { return term_matcher_.exact(); }
  const TermSchema* term_schema() const noexcept { return term_matcher_.schema(); }
  const CompiledTypeMatcher& type_matcher() const noexcept { return type_matcher_; }
  const CompiledTermMatcher& term_matcher() const noexcept { return term_matcher_; }
  // Empty when no properties are asked for.
  const PropertyMap& properties() const noexcept { return properties_; }
  // Every element passes: a match need not test.
  bool passes_all() const noexcept { return type_matcher_.any() && term_matcher_.any() && properties_.empty(); }
  // The names of properties(), interned, in the same order.
  std::span<const PropertyName> property_names() const noexcept { return property_names_; }

  // Empties the property map and hands its values to the caller, who releases
  // them (the garbage collector's clear).
  PropertyMap take_properties() noexcept {
    property_names_.clear();
    return std::exchange(properties_, PropertyMap{});
  }

 protected:
  PatternParts() = default;
  // Builds without checks: the caller has made them.
  PatternParts(std::optional<std::string> variable, TypePtr type, std::optional<TypeSchema> type_schema,
               TermPtr term, std::optional<TermSchema> term_schema, std::optional<PropertyMap> properties);
  // Copies share the type and term, copy the schemas and hold new references
  // to the same property values: they need the interpreter lock.
  PatternParts(const PatternParts&) = default;
  PatternParts& operator=(const PatternParts&) = default;
  PatternParts(PatternParts&&) noexcept = default;
  PatternParts& operator=(PatternParts&&) noexcept = default;
  ~PatternParts() = default;

  // validate_variable_name of a given variable, raised as a Python exception.
  static py::PyResult<void> check_variable(const std::optional<std::string>& variable);
  // Refuses a part ("type" or "term") given both exactly and by schema.
  static py::PyResult<void> check_exclusive(std::string_view class_name, std::string_view part, bool exact,
                                            bool schema);

  // Type, term, then properties; the first that fails gives false. Bindings
  // the schemas add to `context` stay whatever the outcome. `label` names the
  // step in lock errors. Instantiated for Node and Edge.
  template <class Element>
  std::expected<bool, PropertyTestFailure> match_parts(const Element& element, Context& context,
                                                       const ConstantsMap& constants, std::string_view label) const;

  // "<class>(variable='n', ..., direction='forward')"; needs the interpreter lock.
  std::string parts_text(std::string_view class_name, std::optional<std::string_view> direction) const {
    return pattern_text(class_name, variable_, type_matcher_, term_matcher_, properties_, direction);
  }

 private:
  std::optional<std::string> variable_;
  CompiledTypeMatcher type_matcher_;
  CompiledTermMatcher term_matcher_;
  PropertyMap properties_;
  std::vector<PropertyName> property_names_;  // the names of properties_, interned, in order
};

}  // namespace vantrel
