/*
 * Defines the Python classes Node and Edge on top of graph elements that are themselves Python
 * objects. The constructors parse arguments, convert the type, term and property values, create
 * the element and return a new reference to its object. Getters hand out fresh Python values, and
 * endpoints reach Python through node_to_python and edge_to_python, which build copies. Hashing
 * and equality both depend only on the element id, so distinct objects for the same element
 * compare equal and hash alike. Deallocation, traversal and clearing come from the element layer,
 * and ClassSlot ties each spec to its class.
 */
#include "vantrel/python/graph_elements_py.hpp"

#include "vantrel/python/args.hpp"
#include "vantrel/python/copying.hpp"
#include "vantrel/python/docs.hpp"
#include "vantrel/python/typing_py.hpp"
#include "vantrel/utils/uid.hpp"

namespace vantrel::py {

namespace {

// Python-side properties are read-only views of fresh copies.
PyObject* properties_view(Properties properties) {
  // Each name is copied into an owned string and paired with its value's Ref, in the map's own
  // order; an empty map gives an empty pair list.
  std::vector<std::pair<std::string, Ref>> pairs;
  pairs.reserve(properties.size());
  for (const PropertyEntry& entry : properties) pairs.emplace_back(std::string(entry.name.text()), entry.value);
  return result(property_map_to_python(pairs));
}

// ---- shared members -------------------------------------------------------------

Py_hash_t node_hash(PyObject* self) {
  // The hash comes from the element id alone, like same_node below, so a copy handed out by
  // another getter hashes the same as the original.
  return guard_hash([&] { return static_cast<Py_hash_t>(element_hash(Node::from(self).id())); });
}

Py_hash_t edge_hash(PyObject* self) {
  return guard_hash([&] { return static_cast<Py_hash_t>(element_hash(Edge::from(self).id())); });
}

// Equality compares ids only, never type, term or properties.
bool same_node(PyObject* a, PyObject* b) { return Node::from(a).id() == Node::from(b).id(); }
bool same_edge(PyObject* a, PyObject* b) { return Edge::from(a).id() == Edge::from(b).id(); }

PyObject* node_uid(PyObject* self, PyObject*) {
  return guard([&] { return new_str(Node::from(self).uid()).release(); });
}

PyObject* edge_uid(PyObject* self, PyObject*) {
  return guard([&] { return new_str(Edge::from(self).uid()).release(); });
}

// Node formatting returns a Result and may fail, while edge formatting returns its text directly.
Result<std::string> node_text(PyObject* self) { return Node::from(self).fmt(); }
std::string edge_text(PyObject* self) { return Edge::from(self).fmt(); }

// ---- Node -------------------------------------------------------------------------

PyObject* node_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    // type is required; term and properties are optional and stay nullptr when not passed.
    static const char* const names[] = {"type", "term", "properties", nullptr};
    PyObject *type_obj, *term_obj = nullptr, *properties_obj = nullptr;
    if (!parse_arguments(args, kwargs, "O|OO:Node", names, &type_obj, &term_obj, &properties_obj)) return nullptr;
    // A failed type conversion carries an error that is turned into a Python exception here, while
    // the term and property converters return nullptr straight away on failure.
    auto type = python_to_type(type_obj);
    if (!type) return to_python_exception(type.error());
    SharedTerm term;
    // With no term the SharedTerm stays empty, which node_term later reports as None.
    if (!absent(term_obj)) {
      auto converted = python_to_term(term_obj);
      if (!converted) return nullptr;
      term = share_term(std::move(*converted));
    }
    // An absent properties argument reaches Node::create as an empty optional rather than as an
    // empty map.
    std::optional<PropertyMap> properties;
    if (!absent(properties_obj)) {
      auto converted = python_to_property_map(properties_obj);
      if (!converted) return nullptr;
      properties = std::move(*converted);
    }
    auto node = Node::create(std::move(*type), std::move(term), std::move(properties));
    if (!node) return to_python_exception(node.error());
    // The node is its own Python object, so the constructor returns a new reference to that
    // object.
    return Ref::borrow(node->object()).release();
  });
}

PyObject* node_type(PyObject* self, void*) {
  return guard([&] { return result(type_to_python(Node::from(self).type())); });
}

PyObject* node_term(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    Node node = Node::from(self);
    if (!node.term()) Py_RETURN_NONE;
    TermPtr term;
    {
      // Let go before the conversion: its allocations may start a collection.
      auto held = node.term()->read("get term");
      if (!held) return to_python_exception(held.error());
      // The term pointer is copied out so it outlives the read guard that closes at the end of
      // this block.
      term = **held;
    }
    return result(term_to_python(term));
  });
}

PyObject* node_properties(PyObject* self, void*) {
  return guard([&] { return properties_view(Node::from(self).properties()); });
}

PyMethodDef node_methods[] = {
    {"uid", node_uid, METH_NOARGS, docs::node_uid},
    copy_method(docs::copy_element),
    deepcopy_method(docs::deepcopy_element),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef node_getset[] = {
    {"type", node_type, nullptr, docs::node_type, nullptr},
    {"term", node_term, nullptr, docs::node_term, nullptr},
    {"properties", node_properties, nullptr, docs::element_properties, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// str and repr both use node_text, and clear goes through releasing_slot around the element
// layer's node_clear.
PyType_Slot node_slots[] = {
    {Py_tp_doc, const_cast<char*>(docs::node)},
    {Py_tp_new, reinterpret_cast<void*>(node_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(vantrel::node_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(vantrel::node_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(releasing_slot<vantrel::node_clear>)},
    {Py_tp_str, reinterpret_cast<void*>(text_slot<node_text>)},
    {Py_tp_repr, reinterpret_cast<void*>(text_slot<node_text>)},
    {Py_tp_hash, reinterpret_cast<void*>(node_hash)},
    {Py_tp_richcompare, reinterpret_cast<void*>(value_richcompare<same_node>)},
    {Py_tp_methods, node_methods},
    {Py_tp_getset, node_getset},
    {0, nullptr},
};

// Nodes are variable-sized objects with PropertyEntry-sized items, and the GC flag makes the
// collector use the traverse and clear slots above.
PyType_Spec node_spec = {"vantrel.Node", static_cast<int>(sizeof(NodeObject)), static_cast<int>(sizeof(PropertyEntry)),
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, node_slots};

// ---- Edge -------------------------------------------------------------------------

PyObject* edge_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    // term, start and end are required; only properties is optional.
    static const char* const names[] = {"term", "start", "end", "properties", nullptr};
    PyObject *term_obj, *start_obj, *end_obj, *properties_obj = nullptr;
    if (!parse_arguments(args, kwargs, "OOO|O:Edge", names, &term_obj, &start_obj, &end_obj, &properties_obj))
      return nullptr;
    // Endpoints are checked before the term is converted, so a non-Node start raises a TypeError
    // naming 'start' even when the term is also bad.
    auto start = node_argument(start_obj, "start");
    if (!start) return nullptr;
    auto end = node_argument(end_obj, "end");
    if (!end) return nullptr;
    auto term = python_to_term(term_obj);
    if (!term) return nullptr;
    std::optional<PropertyMap> properties;
    if (!absent(properties_obj)) {
      auto converted = python_to_property_map(properties_obj);
      if (!converted) return nullptr;
      properties = std::move(*converted);
    }
    // The endpoints are the Node handles taken from the argument objects themselves.
    auto edge = Edge::create(std::move(*term), *start, *end, std::move(properties));
    if (!edge) return to_python_exception(edge.error());
    return Ref::borrow(edge->object()).release();
  });
}

PyObject* edge_term(PyObject* self, void*) {
  // There is no None case here because edge_new always requires a term.
  return guard([&] { return result(term_to_python(Edge::from(self).term())); });
}

// A new Node object equal to an endpoint.
PyObject* edge_start(PyObject* self, void*) {
  // Each access builds a new object, so edge.start is edge.start is False, while edge.start ==
  // edge.start is True because both have the same id.
  return guard([&] { return result(node_to_python(Edge::from(self).start())); });
}

PyObject* edge_end(PyObject* self, void*) {
  return guard([&] { return result(node_to_python(Edge::from(self).end())); });
}

PyObject* edge_properties(PyObject* self, void*) {
  return guard([&] { return properties_view(Edge::from(self).properties()); });
}

PyMethodDef edge_methods[] = {
    {"uid", edge_uid, METH_NOARGS, docs::edge_uid},
    copy_method(docs::copy_element),
    deepcopy_method(docs::deepcopy_element),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef edge_getset[] = {
    {"term", edge_term, nullptr, docs::edge_term, nullptr},
    {"start", edge_start, nullptr, docs::edge_start, nullptr},
    {"end", edge_end, nullptr, docs::edge_end, nullptr},
    {"properties", edge_properties, nullptr, docs::element_properties, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot edge_slots[] = {
    {Py_tp_doc, const_cast<char*>(docs::edge)},
    {Py_tp_new, reinterpret_cast<void*>(edge_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(vantrel::edge_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(vantrel::edge_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(releasing_slot<vantrel::edge_clear>)},
    {Py_tp_str, reinterpret_cast<void*>(text_slot<edge_text>)},
    {Py_tp_repr, reinterpret_cast<void*>(text_slot<edge_text>)},
    {Py_tp_hash, reinterpret_cast<void*>(edge_hash)},
    {Py_tp_richcompare, reinterpret_cast<void*>(value_richcompare<same_edge>)},
    {Py_tp_methods, edge_methods},
    {Py_tp_getset, edge_getset},
    {0, nullptr},
};

// Edges use the same variable-size layout and GC flag as nodes.
PyType_Spec edge_spec = {"vantrel.Edge", static_cast<int>(sizeof(EdgeObject)), static_cast<int>(sizeof(PropertyEntry)),
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, edge_slots};

}  // namespace

ClassSlot node_class("Node", &node_spec);
ClassSlot edge_class("Edge", &edge_spec);

bool is_node(PyObject* obj) noexcept { return node_class.instance(obj); }
bool is_edge(PyObject* obj) noexcept { return edge_class.instance(obj); }

PyResult<Node> node_argument(PyObject* obj, const char* param) {
  // A null obj is reported as if None had been passed, for example "argument 'start' must be Node,
  // not NoneType".
  if (!obj || !is_node(obj)) return wrong_argument(obj ? obj : Py_None, param, "Node");
  // No copy is made here, because the argument object is the element itself.
  return Node::from(obj);
}

PyResult<Edge> edge_argument(PyObject* obj, const char* param) {
  if (!obj || !is_edge(obj)) return wrong_argument(obj ? obj : Py_None, param, "Edge");
  return Edge::from(obj);
}

// copy() always gives a fresh object, and its borrowed pointer is turned into a new reference held
// by the returned Ref.
PyResult<Ref> node_to_python(const Node& node) { return Ref::borrow(node.copy().object()); }
PyResult<Ref> edge_to_python(const Edge& edge) { return Ref::borrow(edge.copy().object()); }

}  // namespace vantrel::py

namespace vantrel {

// These return the raw type objects for code outside the py namespace.
PyTypeObject* node_class_object() { return py::node_class.get(); }
PyTypeObject* edge_class_object() { return py::edge_class.get(); }

}  // namespace vantrel
