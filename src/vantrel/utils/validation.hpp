#pragma once
#include <string_view>

#include "vantrel/errors.hpp"

namespace vantrel {

// The one rule for every user-supplied name: type variables, term names,
// context keys, pattern and query variables.
Result<void> validate_variable_name(std::string_view name);

// An ASCII name that the rule accepts (letters, digits and underscores, not
// starting with a digit, not reserved): decided without building an error.
bool is_plain_name(std::string_view name) noexcept;

}  // namespace vantrel
