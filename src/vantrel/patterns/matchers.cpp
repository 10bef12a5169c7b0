/*
 * Implements the element tests and text helpers that node and edge patterns share. type_test and
 * term_test look at which alternative the compiled matcher holds: an exact value is compared with
 * type_eq or term_eq, and a schema hands off to its compiled pattern, which binds into the
 * caller's context. property_test pairs each wanted entry with a name and asks Python for
 * equality. both_given and pattern_text build the error and display text for a pattern class.
 */
#include "vantrel/patterns/matchers.hpp"

namespace vantrel {

Result<bool> type_test(const CompiledTypeMatcher& matcher, const TypePtr& type, Context& context) {
  // The matcher holds one alternative, so at most one branch applies; when neither exact nor
  // schema is set, the matcher is Any and passes.
  if (const TypePtr* exact = matcher.exact()) return type_eq(*exact, type);
  if (const TypeSchema* schema = matcher.schema()) return TypeSchema::match_pattern(schema->compiled(), type, context);
  return true;
}

Result<bool> term_test(const CompiledTermMatcher& matcher, const TermPtr& term, Context& context,
                       const ConstantsMap& constants) {
  if (const TermPtr* exact = matcher.exact()) return term_eq(*exact, term);
  if (const TermSchema* schema = matcher.schema())
    return TermSchema::match_pattern(schema->compiled(), term, context, constants);
  return true;
}

std::expected<bool, PropertyTestFailure> property_test(const PropertyMap& wanted, std::span<const PropertyName> names,
                                                       Properties element) {
  // Elements never change, and the pattern holds its own values: the loop
  // runs over neither container's live state while Python code runs.
  std::size_t i = 0;
  for (const auto& entry : wanted) {
    // The entry at position n is looked up under names[n], so `names` must hold at least as many
    // names as `wanted` has entries. A missing property decides false rather than failing.
    PyObject* value = find_property(element, names[i++]);
    if (!value) return false;
    // A null result means the comparison raised and the Python exception is still pending.
    py::Ref equal = py::Ref::steal(py::rich_compare(value, entry.value.get(), Py_EQ));
    if (!equal) return std::unexpected(PropertyTestFailure(py::PyErrSet{}));
    // Gives -1 on error, so only a strictly negative value is a failure.
    int truth = py::is_true(equal.get());
    if (truth < 0) return std::unexpected(PropertyTestFailure(py::PyErrSet{}));
    if (!truth) return false;
  }
  return true;
}

VantrelError both_given(std::string_view class_name, std::string_view part) {
  std::string p(part);
  return err::InvalidPattern{std::string(class_name),
                             "Cannot specify both '" + p + "' and '" + p + "_schema' - they are mutually exclusive"};
}

std::string pattern_text(std::string_view class_name, const std::optional<std::string>& variable,
                         const CompiledTypeMatcher& type, const CompiledTermMatcher& term,
                         const PropertyMap& properties, std::optional<std::string_view> direction) {
  std::string out(class_name);
  out += '(';
  bool first = true;
  // Writes the separator except before the first part, then "name=", and returns the buffer so the
  // caller appends the value. With variable 'n' and only a type schema, the result is
  // "NodePattern(variable='n', type_schema=...)".
  auto part = [&](std::string_view name) -> std::string& {
    if (!first) out += ", ";
    first = false;
    out += name;
    out += '=';
    return out;
  };
  if (variable) part("variable") += "'" + *variable + "'";
  if (const TypePtr* exact = type.exact()) part("type") += "'" + (*exact)->text() + "'";
  if (const TypeSchema* schema = type.schema()) part("type_schema") += schema->text();
  if (const TermPtr* exact = term.exact()) part("term") += "'" + (*exact)->text() + "'";
  if (const TermSchema* schema = term.schema()) part("term_schema") += schema->text();
  if (!properties.empty()) part("properties") += property_map_to_string(properties);
  if (direction) part("direction") += "'" + std::string(*direction) + "'";
  out += ')';
  return out;
}

}  // namespace vantrel
