#pragma once
// The operation interpreter: applies a query's operation list, in order, to its
// rows against the shared graph.
#include <vector>

#include "vantrel/errors.hpp"
#include "vantrel/graph/store.hpp"
#include "vantrel/query/model.hpp"

namespace vantrel {

// The first error stops the run; what the operations before it did stays, and
// so do the changes the failing one made to rows it had already handled.
Result<void> execute_operations(Graph& graph, Rows& rows, OperationList operations);

}  // namespace vantrel
