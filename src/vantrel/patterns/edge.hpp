#pragma once
// Edge patterns: which edges a query wants. The parts mean what they mean for
// node patterns; the type is that of the edge's term. The direction tells the
// query engine how the edge relates to its end nodes; matching ignores it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vantrel/context.hpp"
#include "vantrel/graph/edge.hpp"
#include "vantrel/graph/property_map.hpp"
#include "vantrel/patterns/parts.hpp"
#include "vantrel/runtime/boundary.hpp"
#include "vantrel/typing/constants.hpp"

namespace vantrel {

enum class EdgeDirection : std::uint8_t { Forward = 0, Backward = 1, Any = 2 };

// "forward", "backward" or "any".
std::string_view direction_text(EdgeDirection direction) noexcept;
// Exactly one of the three texts; nullopt for anything else.
std::optional<EdgeDirection> direction_from_text(std::string_view text) noexcept;

class EdgePattern : public PatternParts {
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
  std::string text() const { return parts_text("EdgePattern", direction_text(direction_)); }

  EdgeDirection direction() const noexcept { return direction_; }

 private:
  using PatternParts::PatternParts;
  EdgePattern(const EdgePattern&) = default;
  EdgePattern& operator=(const EdgePattern&) = default;

  EdgeDirection direction_ = EdgeDirection::Forward;
};

}  // namespace vantrel
