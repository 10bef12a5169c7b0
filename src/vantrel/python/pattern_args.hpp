#pragma once
// The five parts that the pattern constructors and the query's pattern
// builders take alike: type, type schema, term, term schema, properties. They
// are taken in parameter order (a refusal names the parameter) and converted
// only afterwards, so that a bad type or term object is reported after every
// argument has been checked for its class.
#include <Python.h>

#include <optional>

#include "vantrel/graph/property_map.hpp"
#include "vantrel/patterns/edge.hpp"
#include "vantrel/patterns/node.hpp"
#include "vantrel/patterns/term_schema.hpp"
#include "vantrel/patterns/type_schema.hpp"
#include "vantrel/runtime/boundary.hpp"

namespace vantrel::py {

struct PartArguments {
  PyObject* type = nullptr;  // borrowed from the call's arguments
  std::optional<TypeSchema> type_schema;
  PyObject* term = nullptr;
  std::optional<TermSchema> term_schema;
  PyObject* properties = nullptr;
};

struct PartValues {
  TypePtr type;
  std::optional<TypeSchema> type_schema;
  TermPtr term;
  std::optional<TermSchema> term_schema;
  std::optional<PropertyMap> properties;
};

// An argument kept for later conversion: None, and the `...` default of
// `type`, count as absent (null).
inline PyObject* reference_argument(PyObject* obj) noexcept {
  return obj == nullptr || obj == Py_None || obj == Py_Ellipsis ? nullptr : obj;
}

// None, and the `...` default of `type`, count as absent; a schema must be of its class.
PyResult<PartArguments> part_arguments(PyObject* type, PyObject* type_schema, PyObject* term, PyObject* term_schema,
                                       PyObject* properties);

// python_to_type, python_to_term and python_to_property_map, in that order.
PyResult<PartValues> convert_parts(PartArguments arguments);

// NodePattern::new and EdgePattern::new from converted parts.
PyResult<NodePattern> node_pattern(std::optional<std::string> variable, PartValues parts);
PyResult<EdgePattern> edge_pattern(std::optional<std::string> variable, PartValues parts, std::string_view direction);

}  // namespace vantrel::py
