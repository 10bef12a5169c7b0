#pragma once
// The match operation: binds graph elements to query variables.
#include "vantrel/errors.hpp"
#include "vantrel/query/model.hpp"

namespace vantrel {

// Node, edge or path target: with no rows makes rows from scratch (unless the
// run has already searched), with rows narrows or extends them.
Result<void> execute_match(Run& run, const MatchTarget& target);

}  // namespace vantrel
