#pragma once
// Node patterns: which nodes a query wants. Every part is optional: the
// variable a match binds, the type (exact or by schema), the term (exact or by
// schema) and properties whose values must equal the node's.
#include <optional>
#include <string>
#include <utility>

#include "vantrel/context.hpp"
#include "vantrel/errors.hpp"
#include "vantrel/graph/node.hpp"
#include "vantrel/graph/property_map.hpp"
#include "vantrel/patterns/matchers.hpp"
#include "vantrel/python/boundary.hpp"
#include "vantrel/typing/constants.hpp"

namespace vantrel {

class NodePattern {
 public:
  // Matches every node.
  NodePattern() = default;
  NodePattern(NodePattern&&) noexcept = default;
  NodePattern& operator=(NodePattern&&) noexcept = default;

  // NodePattern::new. Checks the variable name, then that type and
  // type_schema, then that term and term_schema are not both given. A failure
  // is raised as a Python exception.
  static py::PyResult<NodePattern> create(std::optional<std::string> variable, TypePtr type,
                                          std::optional<TypeSchema> type_schema, TermPtr term,
                                          std::optional<TermSchema> term_schema,
                                          std::optional<PropertyMap> properties);

  // Type, term, then properties; the first that fails gives false. Bindings
  // the schemas add to `context` stay whatever the outcome. A Python exception
  // from a property value's equality becomes PythonError.
  Result<bool> matches(const Node& node, Context& context, const ConstantsMap& constants) const;

  // Shares the type and term, copies the schemas, and holds new references to
  // the same property values. Needs the interpreter lock.
  NodePattern clone() const { return NodePattern(*this); }

  // "NodePattern(variable='n', type_schema=TypeSchema('A'), ...)". Needs the interpreter lock.
  std::string text() const;

  const std::optional<std::string>& variable() const noexcept { return variable_; }
  // Null when absent.
  const TypePtr* type() const noexcept { return type_matcher_.exact(); }
  const TypeSchema* type_schema() const noexcept { return type_matcher_.schema(); }
  const TermPtr* term() const noexcept { return term_matcher_.exact(); }
  const TermSchema* term_schema() const noexcept { return term_matcher_.schema(); }
  const CompiledTypeNodeMatcher& type_matcher() const noexcept { return type_matcher_; }
  const CompiledTermNodeMatcher& term_matcher() const noexcept { return term_matcher_; }
  // Empty when no properties are asked for.
  const PropertyMap& properties() const noexcept { return properties_; }

  // Empties the property map and hands its values to the caller, who releases
  // them (the garbage collector's clear).
  PropertyMap take_properties() noexcept { return std::exchange(properties_, PropertyMap{}); }

 private:
  NodePattern(const NodePattern&) = default;
  NodePattern& operator=(const NodePattern&) = default;

  std::optional<std::string> variable_;
  CompiledTypeNodeMatcher type_matcher_;
  CompiledTermNodeMatcher term_matcher_;
  PropertyMap properties_;
};

}  // namespace vantrel
