#pragma once
// Node patterns: which nodes a query wants. Every part is optional: the
// variable a match binds, the type (exact or by schema), the term (exact or by
// schema) and properties whose values must equal the node's.
#include <optional>
#include <string>

#include "vantrel/context.hpp"
#include "vantrel/errors.hpp"
#include "vantrel/graph/node.hpp"
#include "vantrel/graph/property_map.hpp"
#include "vantrel/patterns/parts.hpp"
#include "vantrel/runtime/boundary.hpp"
#include "vantrel/typing/constants.hpp"

namespace vantrel {

class NodePattern : public PatternParts {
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
  std::string text() const { return parts_text("NodePattern", std::nullopt); }

 private:
  using PatternParts::PatternParts;
  NodePattern(const NodePattern&) = default;
  NodePattern& operator=(const NodePattern&) = default;
};

}  // namespace vantrel
