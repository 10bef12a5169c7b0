/*
 * Lists the module's Python classes as one static array of class slots, built once on first call
 * and returned as a read-only span.
 */
#include "vantrel/python/registry.hpp"

#include "vantrel/python/graph_elements_py.hpp"
#include "vantrel/python/graph_py.hpp"
#include "vantrel/python/patterns_py.hpp"
#include "vantrel/python/query_py.hpp"
#include "vantrel/python/schemas_py.hpp"
#include "vantrel/python/typing_py.hpp"

namespace vantrel::py {

std::span<ClassSlot* const> registered_classes() {
  // Registration order is part of the interface: it is the order of __all__.
  static ClassSlot* const classes[] = {
      &variable_class,
      &arrow_class,
      &basic_term_class,
      &application_class,
      &constant_class,
      &node_class,
      &edge_class,
      &graph_class,
      &type_schema_class,
      &term_schema_class,
      &node_pattern_class,
      &edge_pattern_class,
      &path_pattern_class,
      &query_class,
  };
  // The array has static storage, so the returned span stays valid after the call, and each call
  // yields the same fourteen slots.
  return classes;
}

}  // namespace vantrel::py
