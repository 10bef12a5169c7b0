#include "vantrel/patterns/edge.hpp"

#include "vantrel/utils/validation.hpp"

namespace vantrel {

namespace {

constexpr std::string_view label = "edge pattern matches";

}  // namespace

std::string_view direction_text(EdgeDirection direction) noexcept {
  switch (direction) {
    case EdgeDirection::Forward: return "forward";
    case EdgeDirection::Backward: return "backward";
    case EdgeDirection::Any: return "any";
  }
  return "forward";
}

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
  if (variable) {
    if (auto valid = validate_variable_name(*variable); !valid) return py::raise_pending(valid.error());
  }
  auto parsed = direction_from_text(direction);
  if (!parsed)
    return py::raise_pending(
        err::SchemaValidation{std::string(direction), "Direction must be 'forward', 'backward', or 'any'"});
  if (term && term_schema) return py::raise_pending(both_given("EdgePattern", "term"));
  if (type && type_schema) return py::raise_pending(both_given("EdgePattern", "type"));
  EdgePattern pattern;
  pattern.variable_ = std::move(variable);
  pattern.term_matcher_ = CompiledTermEdgeMatcher(std::move(term), std::move(term_schema));
  pattern.type_matcher_ = CompiledTypeEdgeMatcher(std::move(type), std::move(type_schema));
  if (properties) pattern.properties_ = std::move(*properties);
  pattern.direction_ = *parsed;
  return pattern;
}

py::PyResult<bool> EdgePattern::matches(const Edge& edge, Context& context, const ConstantsMap& constants) const {
  auto typed = type_test(type_matcher_, edge.term->type(), context);
  if (!typed) return py::raise_pending(typed.error());
  if (!*typed) return false;

  auto termed = term_test(term_matcher_, edge.term, context, constants);
  if (!termed) return py::raise_pending(termed.error());
  if (!*termed) return false;

  if (properties_.empty()) return true;
  auto properties = property_test(properties_, edge.properties, label);
  if (properties) return *properties;
  if (auto* error = std::get_if<VantrelError>(&properties.error())) return py::raise_pending(*error);
  return py::pending();  // the exception as the comparison raised it
}

std::string EdgePattern::text() const {
  return pattern_text("EdgePattern", variable_, type_matcher_, term_matcher_, properties_,
                      direction_text(direction_));
}

}  // namespace vantrel
