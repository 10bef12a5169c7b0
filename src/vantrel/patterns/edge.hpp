#pragma once
// Edge patterns: which edges a query wants. The parts mean what they mean for
// node patterns; the type is that of the edge's term. The direction tells the
// query engine how the edge relates to its end nodes; matching ignores it.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <string_view>

#include "vantrel/context.hpp"
#include "vantrel/graph/edge.hpp"
#include "vantrel/graph/property_map.hpp"
#include "vantrel/patterns/matchers.hpp"
#include "vantrel/python/boundary.hpp"
#include "vantrel/typing/constants.hpp"

namespace vantrel {

enum class EdgeDirection : std::uint8_t { Forward = 0, Backward = 1, Any = 2 };

// "forward", "backward" or "any".
std::string_view direction_text(EdgeDirection direction) noexcept;
// Exactly one of the three texts; nullopt for anything else.
std::optional<EdgeDirection> direction_from_text(std::string_view text) noexcept;

class EdgePattern {
 public:
  // Matches every edge; direction forward.
  EdgePattern() = default;
  EdgePattern(EdgePattern&&) noexcept = default;
  EdgePattern& operator=(EdgePattern&&) noexcept = default;

  // EdgePattern::new. Checks the variable name, the direction text, then that
  // term and term_schema, then that type and type_schema are not both given.
  // A failure is raised as a Python exception.
  static py::PyResult<EdgePattern> create(std::optional<std::string> variable, TypePtr type,
                                          std::optional<TypeSchema> type_schema, TermPtr term,
                                          std::optional<TermSchema> term_schema,
                                          std::optional<PropertyMap> properties, std::string_view direction);

  // Type of the term, term, then properties. Every failure is a Python
  // exception: errors are raised, and an exception from a property value's
  // equality or truth is left as it was raised.
  py::PyResult<bool> matches(const Edge& edge, Context& context, const ConstantsMap& constants) const;

  // As NodePattern::clone; the direction is copied. Needs the interpreter lock.
  EdgePattern clone() const { return EdgePattern(*this); }

  // "EdgePattern(..., direction='forward')". Needs the interpreter lock.
  std::string text() const;

  const std::optional<std::string>& variable() const noexcept { return variable_; }
  const TypePtr* type() const noexcept { return type_matcher_.exact(); }
  const TypeSchema* type_schema() const noexcept { return type_matcher_.schema(); }
  const TermPtr* term() const noexcept { return term_matcher_.exact(); }
  const TermSchema* term_schema() const noexcept { return term_matcher_.schema(); }
  const CompiledTypeEdgeMatcher& type_matcher() const noexcept { return type_matcher_; }
  const CompiledTermEdgeMatcher& term_matcher() const noexcept { return term_matcher_; }
  const PropertyMap& properties() const noexcept { return properties_; }
  EdgeDirection direction() const noexcept { return direction_; }

  PropertyMap take_properties() noexcept { return std::exchange(properties_, PropertyMap{}); }

 private:
  EdgePattern(const EdgePattern&) = default;
  EdgePattern& operator=(const EdgePattern&) = default;

  std::optional<std::string> variable_;
  CompiledTermEdgeMatcher term_matcher_;
  CompiledTypeEdgeMatcher type_matcher_;
  PropertyMap properties_;
  EdgeDirection direction_ = EdgeDirection::Forward;
};

}  // namespace vantrel
