#include "vantrel/graph/property_map.hpp"

namespace vantrel {

Result<PropertyMap> clone_property_map(const SharedPropertyMap& map) {
  auto guard = map->read("clone property map");
  if (!guard) return std::unexpected(std::move(guard).error());
  PropertyMap copy;
  for (const auto& entry : **guard) copy.assign(entry.key, entry.value);
  return copy;
}

}  // namespace vantrel
