#pragma once
// The match operation: binds graph elements to query variables.
#include "vantrel/errors.hpp"
#include "vantrel/query/model.hpp"

namespace vantrel {

// Node, edge or path target: with no rows makes rows from scratch (unless the
// run has already searched), with rows narrows or extends them.
// `where`, when given, is the condition of a where that comes next: a path
// may use it to drop rows before it extends them (see EarlyFilter).
Result<void> execute_match(Run& run, const MatchTarget& target, const std::string* where = nullptr);

}  // namespace vantrel
