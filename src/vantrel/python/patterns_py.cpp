#include "vantrel/python/patterns_py.hpp"

#include <utility>

#include "vantrel/python/args.hpp"
#include "vantrel/python/context_py.hpp"
#include "vantrel/python/graph_elements_py.hpp"
#include "vantrel/python/schemas_py.hpp"
#include "vantrel/python/typing_py.hpp"

namespace vantrel::py {

namespace {

// ---- constructor arguments ----------------------------------------------------------
//
// Both pattern constructors take the same six parts. They are extracted in
// parameter order (a refusal names the parameter), and only afterwards
// converted: a bad type or term object is reported before a bad variable name.

struct Extracted {
  std::optional<std::string> variable;
  PyObject* type = nullptr;  // borrowed from the call's arguments
  std::optional<TypeSchema> type_schema;
  PyObject* term = nullptr;
  std::optional<TermSchema> term_schema;
  PyObject* properties = nullptr;
};

struct Converted {
  std::optional<std::string> variable;
  TypePtr type;
  std::optional<TypeSchema> type_schema;
  TermPtr term;
  std::optional<TermSchema> term_schema;
  std::optional<PropertyMap> properties;
};

PyResult<Extracted> extract_parts(PyObject* variable, PyObject* type, PyObject* type_schema, PyObject* term,
                                  PyObject* term_schema, PyObject* properties) {
  Extracted out;
  if (!absent(variable)) {
    auto name = str_argument(variable, "variable");
    if (!name) return pending();
    out.variable.emplace(*name);
  }
  // The signature shows `type=...`: passing that default is the same as omitting it.
  if (!absent(type) && type != Py_Ellipsis) out.type = type;
  if (!absent(type_schema)) {
    auto schema = type_schema_argument(type_schema, "type_schema");
    if (!schema) return pending();
    out.type_schema = std::move(*schema);
  }
  if (!absent(term)) out.term = term;
  if (!absent(term_schema)) {
    auto schema = term_schema_argument(term_schema, "term_schema");
    if (!schema) return pending();
    out.term_schema = std::move(*schema);
  }
  if (!absent(properties)) out.properties = properties;
  return out;
}

PyResult<Converted> convert_parts(Extracted parts) {
  Converted out;
  out.variable = std::move(parts.variable);
  if (parts.type) {
    auto type = python_to_type(parts.type);
    if (!type) return raise_pending(type.error());
    out.type = std::move(*type);
  }
  out.type_schema = std::move(parts.type_schema);
  if (parts.term) {
    auto term = python_to_term(parts.term);
    if (!term) return pending();
    out.term = std::move(*term);
  }
  out.term_schema = std::move(parts.term_schema);
  if (parts.properties) {
    auto properties = python_to_property_map(parts.properties);
    if (!properties) return pending();
    out.properties = std::move(*properties);
  }
  return out;
}

// ---- members shared by NodePattern and EdgePattern ---------------------------------

template <class P>
const P& pattern(PyObject* self) {
  return unbox<P>(self);
}

template <class P>
PyObject* get_variable(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    const auto& variable = pattern<P>(self).variable();
    if (!variable) Py_RETURN_NONE;
    return new_str(*variable).release();
  });
}

template <class P>
PyObject* get_type(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    const TypePtr* type = pattern<P>(self).type();
    if (!type) Py_RETURN_NONE;
    return result(type_to_python(*type));
  });
}

template <class P>
PyObject* get_type_schema(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    const TypeSchema* schema = pattern<P>(self).type_schema();
    if (!schema) Py_RETURN_NONE;
    return result(type_schema_to_python(*schema));
  });
}

template <class P>
PyObject* get_term(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    const TermPtr* term = pattern<P>(self).term();
    if (!term) Py_RETURN_NONE;
    return result(term_to_python(*term));
  });
}

template <class P>
PyObject* get_term_schema(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    const TermSchema* schema = pattern<P>(self).term_schema();
    if (!schema) Py_RETURN_NONE;
    return result(term_schema_to_python(*schema));
  });
}

template <class P>
PyObject* get_properties(PyObject* self, void*) {
  return guard([&] { return result(property_map_to_python(pattern<P>(self).properties())); });
}

// A pattern owns one reference to each of its property values and shares its
// map with nobody.
int visit_properties(const PropertyMap& map, visitproc visit, void* arg) {
  for (const auto& entry : map) Py_VISIT(entry.value.get());
  return 0;
}

template <class P>
int pattern_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
  Py_VISIT(Py_TYPE(self));
  return visit_properties(pattern<P>(self).properties(), visit, arg);
}

template <class P>
int pattern_clear(PyObject* self) noexcept {
  // The values are released here, with the pattern's map already empty.
  PropertyMap taken = unbox<P>(self).take_properties();
  return 0;
}

// ---- NodePattern -------------------------------------------------------------------

PyObject* node_pattern_new(PyTypeObject* cls, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    static const char* const names[] = {"variable", "type",        "type_schema", "term",
                                        "term_schema", "properties", nullptr};
    PyObject *variable = nullptr, *type = nullptr, *type_schema = nullptr, *term = nullptr,
             *term_schema = nullptr, *properties = nullptr;
    if (!parse_arguments(args, kwargs, "|OOOOOO:NodePattern", names, &variable, &type, &type_schema, &term,
                         &term_schema, &properties))
      return nullptr;
    auto extracted = extract_parts(variable, type, type_schema, term, term_schema, properties);
    if (!extracted) return nullptr;
    auto parts = convert_parts(std::move(*extracted));
    if (!parts) return nullptr;
    auto created = NodePattern::create(std::move(parts->variable), std::move(parts->type),
                                       std::move(parts->type_schema), std::move(parts->term),
                                       std::move(parts->term_schema), std::move(parts->properties));
    if (!created) return nullptr;
    return wrap_new(cls, std::move(*created));
  });
}

PyObject* node_pattern_matches(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    static const char* const names[] = {"node", "context", "constants", nullptr};
    PyObject *node_obj, *context_obj = nullptr, *constants_obj = nullptr;
    if (!parse_arguments(args, kwargs, "O|OO:matches", names, &node_obj, &context_obj, &constants_obj))
      return nullptr;
    auto node = node_argument(node_obj, "node");
    if (!node) return nullptr;
    auto constants = constants_argument(constants_obj);
    if (!constants) return nullptr;
    auto match = MatchContext::from_argument(context_obj);
    if (!match) return nullptr;
    auto matched = pattern<NodePattern>(self).matches(*node, match->context(), **constants);
    if (!matched) return to_python_exception(matched.error());
    return match->complete(*matched);
  });
}

PyMethodDef node_pattern_methods[] = {
    {"matches", keywords_method(node_pattern_matches), METH_VARARGS | METH_KEYWORDS,
     "matches($self, node, context=None, constants=None)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef node_pattern_getset[] = {
    {"variable", get_variable<NodePattern>, nullptr, nullptr, nullptr},
    {"type", get_type<NodePattern>, nullptr, nullptr, nullptr},
    {"type_schema", get_type_schema<NodePattern>, nullptr, nullptr, nullptr},
    {"term", get_term<NodePattern>, nullptr, nullptr, nullptr},
    {"term_schema", get_term_schema<NodePattern>, nullptr, nullptr, nullptr},
    {"properties", get_properties<NodePattern>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot node_pattern_slots[] = {
    {Py_tp_doc, const_cast<char*>("NodePattern(variable=None, type=..., type_schema=None, term=None, "
                                  "term_schema=None, properties=None)\n--\n\n")},
    {Py_tp_new, reinterpret_cast<void*>(node_pattern_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<NodePattern>)},
    {Py_tp_traverse, reinterpret_cast<void*>(pattern_traverse<NodePattern>)},
    {Py_tp_clear, reinterpret_cast<void*>(pattern_clear<NodePattern>)},
    {Py_tp_str, reinterpret_cast<void*>(text_slot<value_text<NodePattern>>)},
    {Py_tp_repr, reinterpret_cast<void*>(text_slot<value_text<NodePattern>>)},
    {Py_tp_methods, node_pattern_methods},
    {Py_tp_getset, node_pattern_getset},
    {0, nullptr},
};

PyType_Spec node_pattern_spec = {"NodePattern", sizeof(Box<NodePattern>), 0,
                                 Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, node_pattern_slots};

// ---- EdgePattern -------------------------------------------------------------------

PyObject* edge_pattern_new(PyTypeObject* cls, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    static const char* const names[] = {"variable",    "type",       "type_schema", "term",
                                        "term_schema", "properties", "direction",   nullptr};
    PyObject *variable = nullptr, *type = nullptr, *type_schema = nullptr, *term = nullptr,
             *term_schema = nullptr, *properties = nullptr, *direction_obj = nullptr;
    if (!parse_arguments(args, kwargs, "|OOOOOOO:EdgePattern", names, &variable, &type, &type_schema, &term,
                         &term_schema, &properties, &direction_obj))
      return nullptr;
    auto extracted = extract_parts(variable, type, type_schema, term, term_schema, properties);
    if (!extracted) return nullptr;
    std::string_view direction = "forward";
    if (direction_obj && direction_obj != Py_Ellipsis) {  // given: a str, None refused
      auto text = str_argument(direction_obj, "direction");
      if (!text) return nullptr;
      direction = *text;
    }
    auto parts = convert_parts(std::move(*extracted));
    if (!parts) return nullptr;
    auto created = EdgePattern::create(std::move(parts->variable), std::move(parts->type),
                                       std::move(parts->type_schema), std::move(parts->term),
                                       std::move(parts->term_schema), std::move(parts->properties), direction);
    if (!created) return nullptr;
    return wrap_new(cls, std::move(*created));
  });
}

PyObject* edge_pattern_matches(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    static const char* const names[] = {"edge", "context", "constants", nullptr};
    PyObject *edge_obj, *context_obj = nullptr, *constants_obj = nullptr;
    if (!parse_arguments(args, kwargs, "O|OO:matches", names, &edge_obj, &context_obj, &constants_obj))
      return nullptr;
    auto edge = edge_argument(edge_obj, "edge");
    if (!edge) return nullptr;
    auto constants = constants_argument(constants_obj);
    if (!constants) return nullptr;
    auto match = MatchContext::from_argument(context_obj);
    if (!match) return nullptr;
    auto matched = pattern<EdgePattern>(self).matches(*edge, match->context(), **constants);
    if (!matched) return nullptr;  // raised as delivered
    return match->complete(*matched);
  });
}

PyObject* edge_pattern_direction(PyObject* self, void*) {
  return guard([&] { return new_str(direction_text(pattern<EdgePattern>(self).direction())).release(); });
}

PyMethodDef edge_pattern_methods[] = {
    {"matches", keywords_method(edge_pattern_matches), METH_VARARGS | METH_KEYWORDS,
     "matches($self, edge, context=None, constants=None)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef edge_pattern_getset[] = {
    {"variable", get_variable<EdgePattern>, nullptr, nullptr, nullptr},
    {"type", get_type<EdgePattern>, nullptr, nullptr, nullptr},
    {"type_schema", get_type_schema<EdgePattern>, nullptr, nullptr, nullptr},
    {"term", get_term<EdgePattern>, nullptr, nullptr, nullptr},
    {"term_schema", get_term_schema<EdgePattern>, nullptr, nullptr, nullptr},
    {"properties", get_properties<EdgePattern>, nullptr, nullptr, nullptr},
    {"direction", edge_pattern_direction, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot edge_pattern_slots[] = {
    {Py_tp_doc, const_cast<char*>("EdgePattern(variable=None, type=..., type_schema=None, term=None, "
                                  "term_schema=None, properties=None, direction=...)\n--\n\n")},
    {Py_tp_new, reinterpret_cast<void*>(edge_pattern_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<EdgePattern>)},
    {Py_tp_traverse, reinterpret_cast<void*>(pattern_traverse<EdgePattern>)},
    {Py_tp_clear, reinterpret_cast<void*>(pattern_clear<EdgePattern>)},
    {Py_tp_str, reinterpret_cast<void*>(text_slot<value_text<EdgePattern>>)},
    {Py_tp_repr, reinterpret_cast<void*>(text_slot<value_text<EdgePattern>>)},
    {Py_tp_methods, edge_pattern_methods},
    {Py_tp_getset, edge_pattern_getset},
    {0, nullptr},
};

PyType_Spec edge_pattern_spec = {"EdgePattern", sizeof(Box<EdgePattern>), 0,
                                 Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, edge_pattern_slots};

// ---- PathPattern -------------------------------------------------------------------

PathPattern& path(PyObject* self) { return unbox<PathPattern>(self); }

PyResult<PathPattern> parse_argument(PyObject* pattern_obj) {
  auto text = str_argument(pattern_obj, "pattern");
  if (!text) return pending();
  return PathPattern::parse(*text);
}

PyObject* path_pattern_new(PyTypeObject* cls, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    static const char* const names[] = {"pattern", nullptr};
    PyObject* pattern_obj = nullptr;
    if (!parse_arguments(args, kwargs, "|O:PathPattern", names, &pattern_obj)) return nullptr;
    if (absent(pattern_obj)) return wrap_new(cls, PathPattern{});
    auto parsed = parse_argument(pattern_obj);
    if (!parsed) return nullptr;
    return wrap_new(cls, std::move(*parsed));
  });
}

PyObject* path_pattern_parse(PyObject*, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    static const char* const names[] = {"pattern", nullptr};
    PyObject* pattern_obj;
    if (!parse_arguments(args, kwargs, "O:parse", names, &pattern_obj)) return nullptr;
    auto parsed = parse_argument(pattern_obj);
    if (!parsed) return nullptr;
    return result(path_pattern_to_python(std::move(*parsed)));
  });
}

// Appends a copy of the element to the receiver and returns a new object
// holding a copy of the whole receiver. On failure the receiver is unchanged.
template <class P, std::vector<P> PathPattern::*List>
PyObject* path_add(PyObject* self, PyObject* args, PyObject* kwargs, const char* format,
                   const P* (*element_of)(PyObject*) noexcept, const char* expected) {
  static const char* const names[] = {"pattern", nullptr};
  PyObject* pattern_obj;
  if (!parse_arguments(args, kwargs, format, names, &pattern_obj)) return nullptr;
  const P* element = element_of(pattern_obj);
  if (!element) {
    wrong_argument(pattern_obj, "pattern", expected);
    return nullptr;
  }
  PathPattern& receiver = path(self);
  P added = element->clone();
  PathPattern copy = receiver.clone();
  (copy.*List).push_back(added.clone());
  auto out = path_pattern_to_python(std::move(copy));
  if (!out) return nullptr;
  (receiver.*List).push_back(std::move(added));
  return out->release();
}

PyObject* path_pattern_add_node(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard([&] {
    return path_add<NodePattern, &PathPattern::nodes>(self, args, kwargs, "O:add_node", node_pattern_of,
                                                      "NodePattern");
  });
}

PyObject* path_pattern_add_edge(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard([&] {
    return path_add<EdgePattern, &PathPattern::edges>(self, args, kwargs, "O:add_edge", edge_pattern_of,
                                                      "EdgePattern");
  });
}

// A new list of new objects, each holding a copy of one element. The copies
// are all made first: creating an object can run Python code (a finalizer
// during a collection) that changes the path under the loop.
template <class P>
PyObject* element_list(const std::vector<P>& elements, PyResult<Ref> (*to_python)(P)) {
  std::vector<P> copies;
  copies.reserve(elements.size());
  for (const P& element : elements) copies.push_back(element.clone());
  Ref list = Ref::steal(PyList_New(0));
  if (!list) return nullptr;
  for (P& copy : copies) {
    auto item = to_python(std::move(copy));
    if (!item || PyList_Append(list.get(), item->get()) < 0) return nullptr;
  }
  return list.release();
}

PyObject* path_pattern_nodes(PyObject* self, void*) {
  return guard([&] { return element_list(path(self).nodes, node_pattern_to_python); });
}

PyObject* path_pattern_edges(PyObject* self, void*) {
  return guard([&] { return element_list(path(self).edges, edge_pattern_to_python); });
}

PyObject* path_pattern_repr(PyObject* self) {
  return guard([&] {
    const PathPattern& p = path(self);
    return new_str("PathPattern(" + std::to_string(p.nodes.size()) + " nodes, " + std::to_string(p.edges.size()) +
                   " edges)")
        .release();
  });
}

int path_pattern_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
  Py_VISIT(Py_TYPE(self));
  const PathPattern& p = path(self);
  for (const NodePattern& node : p.nodes)
    if (int rc = visit_properties(node.properties(), visit, arg)) return rc;
  for (const EdgePattern& edge : p.edges)
    if (int rc = visit_properties(edge.properties(), visit, arg)) return rc;
  return 0;
}

int path_pattern_clear(PyObject* self) noexcept {
  // Released here, with the path already empty.
  PathPattern taken = std::exchange(path(self), PathPattern{});
  return 0;
}

PyMethodDef path_pattern_methods[] = {
    {"parse", keywords_method(path_pattern_parse), METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     "parse(pattern)\n--\n\n"},
    {"add_node", keywords_method(path_pattern_add_node), METH_VARARGS | METH_KEYWORDS,
     "add_node($self, pattern)\n--\n\n"},
    {"add_edge", keywords_method(path_pattern_add_edge), METH_VARARGS | METH_KEYWORDS,
     "add_edge($self, pattern)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef path_pattern_getset[] = {
    {"nodes", path_pattern_nodes, nullptr, nullptr, nullptr},
    {"edges", path_pattern_edges, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot path_pattern_slots[] = {
    {Py_tp_doc, const_cast<char*>("PathPattern(pattern=None)\n--\n\n")},
    {Py_tp_new, reinterpret_cast<void*>(path_pattern_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<PathPattern>)},
    {Py_tp_traverse, reinterpret_cast<void*>(path_pattern_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(path_pattern_clear)},
    {Py_tp_repr, reinterpret_cast<void*>(path_pattern_repr)},
    {Py_tp_methods, path_pattern_methods},
    {Py_tp_getset, path_pattern_getset},
    {0, nullptr},
};

PyType_Spec path_pattern_spec = {"PathPattern", sizeof(Box<PathPattern>), 0,
                                 Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, path_pattern_slots};

}  // namespace

ClassSlot node_pattern_class("NodePattern", &node_pattern_spec);
ClassSlot edge_pattern_class("EdgePattern", &edge_pattern_spec);
ClassSlot path_pattern_class("PathPattern", &path_pattern_spec);

const NodePattern* node_pattern_of(PyObject* obj) noexcept {
  return node_pattern_class.instance(obj) ? &unbox<NodePattern>(obj) : nullptr;
}

const EdgePattern* edge_pattern_of(PyObject* obj) noexcept {
  return edge_pattern_class.instance(obj) ? &unbox<EdgePattern>(obj) : nullptr;
}

const PathPattern* path_pattern_of(PyObject* obj) noexcept {
  return path_pattern_class.instance(obj) ? &unbox<PathPattern>(obj) : nullptr;
}

PyResult<Ref> node_pattern_to_python(NodePattern pattern) { return wrap(node_pattern_class, std::move(pattern)); }
PyResult<Ref> edge_pattern_to_python(EdgePattern pattern) { return wrap(edge_pattern_class, std::move(pattern)); }
PyResult<Ref> path_pattern_to_python(PathPattern pattern) { return wrap(path_pattern_class, std::move(pattern)); }

}  // namespace vantrel::py
