#include "vantrel/patterns/node.hpp"

#include "vantrel/utils/validation.hpp"

namespace vantrel {

namespace {

constexpr std::string_view label = "node pattern matches";

}  // namespace

py::PyResult<NodePattern> NodePattern::create(std::optional<std::string> variable, TypePtr type,
                                              std::optional<TypeSchema> type_schema, TermPtr term,
                                              std::optional<TermSchema> term_schema,
                                              std::optional<PropertyMap> properties) {
  if (variable) {
    if (auto valid = validate_variable_name(*variable); !valid) return py::raise_pending(valid.error());
  }
  if (type && type_schema) return py::raise_pending(both_given("NodePattern", "type"));
  if (term && term_schema) return py::raise_pending(both_given("NodePattern", "term"));
  NodePattern pattern;
  pattern.variable_ = std::move(variable);
  pattern.type_matcher_ = CompiledTypeNodeMatcher(std::move(type), std::move(type_schema));
  pattern.term_matcher_ = CompiledTermNodeMatcher(std::move(term), std::move(term_schema));
  if (properties) pattern.properties_ = std::move(*properties);
  return pattern;
}

Result<bool> NodePattern::matches(const Node& node, Context& context, const ConstantsMap& constants) const {
  VT_TRY(bool passed, type_test(type_matcher_, node.type, context));
  if (!passed) return false;

  if (!term_matcher_.any()) {
    if (!node.term) return false;
    VT_TRY(auto term, node.term->read(label));
    VT_TRY(passed, term_test(term_matcher_, *term, context, constants));
    if (!passed) return false;
  }

  if (properties_.empty()) return true;
  auto properties = property_test(properties_, node.properties, label);
  if (properties) return *properties;
  if (auto* error = std::get_if<VantrelError>(&properties.error())) return std::unexpected(std::move(*error));
  return std::unexpected(py::from_python_exception());
}

std::string NodePattern::text() const {
  return pattern_text("NodePattern", variable_, type_matcher_, term_matcher_, properties_, std::nullopt);
}

}  // namespace vantrel
