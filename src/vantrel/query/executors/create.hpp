#pragma once
// The create and merge operations: build the elements a target describes, per
// row, insert them into the graph and bind them.
#include "vantrel/errors.hpp"
#include "vantrel/query/model.hpp"

namespace vantrel {

// Seeds one empty row when there are no rows and the operation list holds no
// match and no where; then handles the target for every row.
Result<void> execute_create(Run& run, const CreateTarget& target);

// A path target, after seeding: works out missing types and terms along the
// path, then creates nodes and edges.
Result<void> execute_create_path(Run& run, const PathPattern& path, bool merge);

}  // namespace vantrel
