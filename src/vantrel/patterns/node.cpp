/*
 * Builds node patterns from Python-side arguments and tests them against nodes. create runs its
 * checks before building anything; matches runs the shared part tests and turns any failure into a
 * Result error.
 */
#include "vantrel/patterns/node.hpp"

namespace vantrel {

py::PyResult<NodePattern> NodePattern::create(std::optional<std::string> variable, TypePtr type,
                                              std::optional<TypeSchema> type_schema, TermPtr term,
                                              std::optional<TermSchema> term_schema,
                                              std::optional<PropertyMap> properties) {
  // The checks short-circuit, so the first one that fails stops the rest and leaves a single
  // Python exception pending.
  if (!check_variable(variable) || !check_exclusive("NodePattern", "type", type != nullptr, type_schema.has_value()) ||
      !check_exclusive("NodePattern", "term", term != nullptr, term_schema.has_value()))
    return py::pending();
  return NodePattern(std::move(variable), std::move(type), std::move(type_schema), std::move(term),
                     std::move(term_schema), std::move(properties));
}

Result<bool> NodePattern::matches(const Node& node, Context& context, const ConstantsMap& constants) const {
  auto matched = match_parts(node, context, constants, "node pattern matches");
  if (matched) return *matched;
  // A VantrelError is passed on as it is; any other failure is a pending Python exception, fetched
  // here.
  if (auto* error = std::get_if<VantrelError>(&matched.error())) return std::unexpected(std::move(*error));
  return std::unexpected(py::from_python_exception());
}

}  // namespace vantrel
