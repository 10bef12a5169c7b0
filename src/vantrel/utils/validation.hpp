#pragma once
#include <string_view>

#include "vantrel/errors.hpp"

namespace vantrel {

// The one rule for every user-supplied name: type variables, term names,
// context keys, pattern and query variables.
Result<void> validate_variable_name(std::string_view name);

}  // namespace vantrel
