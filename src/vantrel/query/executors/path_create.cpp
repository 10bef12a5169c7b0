#include "vantrel/query/executors/create.hpp"

namespace vantrel {

Result<void> execute_create_path(Run&, const PathPattern&, bool) {
  return std::unexpected(err::InvalidQuery{"path creation is not available yet", "create path"});
}

}  // namespace vantrel
