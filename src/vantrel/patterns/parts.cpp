/*
 * Tests one graph element against the type, term and property requirements that node and edge
 * patterns share, in that order, and stops at the first that rejects it. Overloads of element_type
 * and with_term let the single match_parts template reach the type and term of either a Node or an
 * Edge. A node's term sits behind a lockable handle and is copied out first, while an edge's term
 * is read directly. The constructor interns the property names once, so each match can give
 * property_test a name list that runs parallel to the map.
 */
#include "vantrel/patterns/parts.hpp"

#include "vantrel/graph/element.hpp"
#include "vantrel/utils/validation.hpp"

namespace vantrel {

namespace {

// How a pattern reaches the parts of an element: its type, and its term (a
// node's as its term handle holds it now: the lock is let go before the test,
// which may run Python code, so that a put never finds it held by a reader).
const TypePtr& element_type(const Node& node) { return node.type(); }
// An edge's type is the type of its term, so the type test sees the term's type.
const TypePtr& element_type(const Edge& edge) { return edge.term()->type(); }

template <class F>
Result<bool> with_term(const Node& node, std::string_view label, F&& test) {
  // A node with no term handle calls the test with a null pointer, which match_parts turns into a
  // failed term test.
  if (!node.term()) return test(nullptr);
  TermPtr term;
  {
    // The read guard lives only in this block: the term is copied out and the guard is released
    // before `test` runs, and a failed read returns its error without calling the test.
    VT_TRY(auto held, node.term()->read(label));
    term = *held;
  }
  return test(&term);
}

template <class F>
Result<bool> with_term(const Edge& edge, std::string_view, F&& test) {
  return test(&edge.term());
}

// Names are interned in the map's iteration order, so index i here names the i-th entry of the
// map.
std::vector<PropertyName> interned_names(const PropertyMap& map) {
  std::vector<PropertyName> names;
  names.reserve(map.size());
  for (const auto& entry : map) names.push_back(PropertyName::intern(entry.key));
  return names;
}

}  // namespace

// property_names_ is built from properties_ after that member has received the moved map. This
// holds only because properties_ is declared first.
PatternParts::PatternParts(std::optional<std::string> variable, TypePtr type, std::optional<TypeSchema> type_schema,
                           TermPtr term, std::optional<TermSchema> term_schema,
                           std::optional<PropertyMap> properties)
    : variable_(std::move(variable)),
      type_matcher_(std::move(type), std::move(type_schema)),
      term_matcher_(std::move(term), std::move(term_schema)),
      properties_(std::move(properties).value_or(PropertyMap{})),
      property_names_(interned_names(properties_)) {}

py::PyResult<void> PatternParts::check_variable(const std::optional<std::string>& variable) {
  if (variable) {
    if (auto valid = validate_variable_name(*variable); !valid) return py::raise_pending(valid.error());
  }
  return {};
}

py::PyResult<void> PatternParts::check_exclusive(std::string_view class_name, std::string_view part, bool exact,
                                                 bool schema) {
  if (exact && schema) return py::raise_pending(both_given(class_name, part));
  return {};
}

template <class Element>
std::expected<bool, PropertyTestFailure> PatternParts::match_parts(const Element& element, Context& context,
                                                                   const ConstantsMap& constants,
                                                                   std::string_view label) const {
  // Wraps a type or term error in the failure type that property_test also returns, so all three
  // tests share one error channel.
  auto failed = [](VantrelError error) { return std::unexpected(PropertyTestFailure(std::move(error))); };
  // A matcher that accepts anything skips its test, so it makes no context binding and no lock
  // read.
  if (!type_matcher_.any()) {
    auto typed = type_test(type_matcher_, element_type(element), context);
    if (!typed) return failed(std::move(typed).error());
    if (!*typed) return false;
  }

  if (!term_matcher_.any()) {
    auto termed = with_term(element, label, [&](const TermPtr* term) -> Result<bool> {
      if (!term) return false;  // an element without a term fails any term test
      return term_test(term_matcher_, *term, context, constants);
    });
    if (!termed) return failed(std::move(termed).error());
    if (!*termed) return false;
  }

  if (properties_.empty()) return true;
  return property_test(properties_, property_names_, element.properties());
}

// The template body lives in this file, so it is instantiated here for the two element types.
template std::expected<bool, PropertyTestFailure> PatternParts::match_parts(const Node&, Context&,
                                                                            const ConstantsMap&,
                                                                            std::string_view) const;
template std::expected<bool, PropertyTestFailure> PatternParts::match_parts(const Edge&, Context&,
                                                                            const ConstantsMap&,
                                                                            std::string_view) const;

}  // namespace vantrel
