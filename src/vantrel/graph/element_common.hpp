#pragma once
// What the node and edge sources share: identifier caching and the texts that
// must be produced whatever state a lock is in.
#include <string>
#include <string_view>

#include "vantrel/graph/property_map.hpp"
#include "vantrel/sync.hpp"
#include "vantrel/utils/sha256.hpp"
#include "vantrel/utils/uid.hpp"

namespace vantrel::detail {

// `inner()` gives the identifier of the type or term it follows; asked for only
// when the cache is empty, so that a known identifier touches nothing else.
template <class Inner>
std::string_view cached_uid(const UidCache& cache, std::string_view prefix, Inner&& inner) {
  if (!cache.ready()) {
    Sha256 h;
    h.update(prefix);
    h.update(inner());
    cache.set(h.finish_hex());
  }
  return cache.view();
}

template <class T>
std::string locked_element_text(const RwLock<T>& element, std::string_view kind) {
  auto guard = element.read("element text");
  if (guard) {
    if (auto text = (*guard)->fmt()) return std::move(*text);
  }
  return "<" + std::string(kind) + (element.poisoned() ? ": poisoned lock>" : ": locked>");
}

// Debug renderings must not fail: a lock that cannot be read shows as such.
inline std::string map_debug(const SharedPropertyMap& map) {
  if (!map) return "None";
  auto guard = map->try_read();
  if (!guard) return "<locked>";
  std::string out = "[";
  for (const auto& entry : **guard) {
    if (out.size() > 1) out += ", ";
    out += '"' + entry.key + '"';
  }
  return out + "]";
}

inline std::string cache_debug(const UidCache& cache) {
  return cache.ready() ? '"' + std::string(cache.view()) + '"' : std::string("None");
}

}  // namespace vantrel::detail
