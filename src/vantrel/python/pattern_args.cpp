/*
 * Turns the five pattern parts of a Python call into pattern values in two passes. part_arguments
 * goes through the arguments in parameter order: it converts the two schemas at once and keeps
 * type, term and properties as borrowed objects. convert_parts later turns those objects into a
 * type, a term and a property map. node_pattern and edge_pattern then hand the converted parts to
 * the pattern classes' create. Because PartArguments only borrows the call's arguments, the caller
 * must keep them alive between the two passes.
 */
#include "vantrel/python/pattern_args.hpp"

#include "vantrel/python/args.hpp"
#include "vantrel/python/schemas_py.hpp"
#include "vantrel/python/typing_py.hpp"

namespace vantrel::py {

PyResult<PartArguments> part_arguments(PyObject* type, PyObject* type_schema, PyObject* term, PyObject* term_schema,
                                       PyObject* properties) {
  PartArguments out;
  // The signatures show `type=...`: passing that default is the same as omitting it.
  out.type = reference_argument(type);
  // Each schema's class is checked here rather than in convert_parts, so a schema of the wrong
  // class is refused before any type or term conversion runs.
  if (!absent(type_schema)) {
    auto schema = type_schema_argument(type_schema, "type_schema");
    if (!schema) return pending();
    out.type_schema = std::move(*schema);
  }
  // Only the borrowed pointer is kept, so it is valid only while the caller still holds the call's
  // arguments.
  if (!absent(term)) out.term = term;
  if (!absent(term_schema)) {
    auto schema = term_schema_argument(term_schema, "term_schema");
    if (!schema) return pending();
    out.term_schema = std::move(*schema);
  }
  if (!absent(properties)) out.properties = properties;
  return out;
}

PyResult<PartValues> convert_parts(PartArguments arguments) {
  PartValues out;
  if (arguments.type) {
    // A type failure comes back as an error value, which raise_pending raises. The term and
    // property conversions below leave their exception set already, so pending() is enough for
    // them.
    auto type = python_to_type(arguments.type);
    if (!type) return raise_pending(type.error());
    out.type = std::move(*type);
  }
  out.type_schema = std::move(arguments.type_schema);
  if (arguments.term) {
    auto term = python_to_term(arguments.term);
    if (!term) return pending();
    out.term = std::move(*term);
  }
  out.term_schema = std::move(arguments.term_schema);
  if (arguments.properties) {
    auto properties = python_to_property_map(arguments.properties);
    if (!properties) return pending();
    out.properties = std::move(*properties);
  }
  return out;
}

PyResult<NodePattern> node_pattern(std::optional<std::string> variable, PartValues parts) {
  return NodePattern::create(std::move(variable), std::move(parts.type), std::move(parts.type_schema),
                             std::move(parts.term), std::move(parts.term_schema), std::move(parts.properties));
}

PyResult<EdgePattern> edge_pattern(std::optional<std::string> variable, PartValues parts, std::string_view direction) {
  return EdgePattern::create(std::move(variable), std::move(parts.type), std::move(parts.type_schema),
                             std::move(parts.term), std::move(parts.term_schema), std::move(parts.properties),
                             direction);
}

}  // namespace vantrel::py
