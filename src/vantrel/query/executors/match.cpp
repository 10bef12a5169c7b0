#include "vantrel/query/executors/match.hpp"

namespace vantrel {

Result<void> execute_match(Run&, const MatchTarget&) {
  return std::unexpected(err::InvalidQuery{"match is not available yet", "execute match"});
}

}  // namespace vantrel
