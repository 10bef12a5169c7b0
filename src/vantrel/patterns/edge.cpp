/*
 * Converts edge directions to and from their three texts, builds an EdgePattern after checking its
 * arguments, and turns the result of matching into a Python result. Creation checks, in order, the
 * variable name, the direction text, the term pair and then the type pair. Matching hands the work
 * to match_parts; only errors are dealt with here.
 */
#include "vantrel/patterns/edge.hpp"

namespace vantrel {

std::string_view direction_text(EdgeDirection direction) noexcept {
  switch (direction) {
    case EdgeDirection::Forward: return "forward";
    case EdgeDirection::Backward: return "backward";
    case EdgeDirection::Any: return "any";
  }
  // Reached only by a value outside the three enumerators, which is shown as "forward".
  return "forward";
}

// Comparison is exact and case-sensitive, so "Forward" or " any" gives nullopt.
std::optional<EdgeDirection> direction_from_text(std::string_view text) noexcept {
  if (text == "forward") return EdgeDirection::Forward;
  if (text == "backward") return EdgeDirection::Backward;
  if (text == "any") return EdgeDirection::Any;
  return std::nullopt;
}

py::PyResult<EdgePattern> EdgePattern::create(std::optional<std::string> variable, TypePtr type,
                                              std::optional<TypeSchema> type_schema, TermPtr term,
                                              std::optional<TermSchema> term_schema,
                                              std::optional<PropertyMap> properties, std::string_view direction) {
  if (!check_variable(variable)) return py::pending();
  auto parsed = direction_from_text(direction);
  if (!parsed)
    return py::raise_pending(
        err::SchemaValidation{std::string(direction), "Direction must be 'forward', 'backward', or 'any'"});
  // The term pair is checked first, so when both pairs are doubled it is the term error that is
  // raised.
  if (!check_exclusive("EdgePattern", "term", term != nullptr, term_schema.has_value()) ||
      !check_exclusive("EdgePattern", "type", type != nullptr, type_schema.has_value()))
    return py::pending();
  EdgePattern pattern(std::move(variable), std::move(type), std::move(type_schema), std::move(term),
                      std::move(term_schema), std::move(properties));
  // Set after construction because the inherited constructor takes only the shared parts; without
  // this the direction would stay Forward.
  pattern.direction_ = *parsed;
  return pattern;
}

py::PyResult<bool> EdgePattern::matches(const Edge& edge, Context& context, const ConstantsMap& constants) const {
  auto matched = match_parts(edge, context, constants, "edge pattern matches");
  if (matched) return *matched;
  // A VantrelError is raised here as a Python exception; any other error means the comparison has
  // already raised one.
  if (auto* error = std::get_if<VantrelError>(&matched.error())) return py::raise_pending(*error);
  return py::pending();  // the exception as the comparison raised it
}

}  // namespace vantrel
