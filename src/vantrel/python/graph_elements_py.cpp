#include "vantrel/python/graph_elements_py.hpp"

#include "vantrel/python/args.hpp"
#include "vantrel/python/copying.hpp"
#include "vantrel/python/docs.hpp"
#include "vantrel/python/gc_py.hpp"
#include "vantrel/python/typing_py.hpp"
#include "vantrel/utils/uid.hpp"

namespace vantrel::py {

namespace {

using NodeBox = Box<Node>;
using EdgeBox = Box<Edge>;

// Python-side properties are read-only views of fresh copies.
PyObject* properties_view(const SharedPropertyMap& map) {
  auto guard = map->read("get properties");
  if (!guard) return to_python_exception(guard.error());
  return result(property_map_to_python(**guard));
}

// ---- garbage collection -------------------------------------------------------

int node_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  return visit_element(node_record(self), visit, arg);
}

int node_clear(PyObject* self) {
  clear_element(node_record(self));
  return 0;
}

int edge_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  return visit_element(edge_record(self), visit, arg);
}

int edge_clear(PyObject* self) {
  clear_element(edge_record(self));
  return 0;
}

// ---- shared members -------------------------------------------------------------

std::string_view node_uid(PyObject* self) { return node_record(self).uid(); }
std::string_view edge_uid(PyObject* self) { return edge_record(self).uid(); }
Result<std::string> node_text(PyObject* self) { return node_record(self).fmt(); }
Result<std::string> edge_text(PyObject* self) { return edge_record(self).fmt(); }

// ---- Node -------------------------------------------------------------------------

PyObject* node_new(PyTypeObject* cls, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    static const char* const names[] = {"type", "term", "properties", nullptr};
    PyObject *type_obj, *term_obj = nullptr, *properties_obj = nullptr;
    if (!parse_arguments(args, kwargs, "O|OO:Node", names, &type_obj, &term_obj, &properties_obj)) return nullptr;
    auto type = python_to_type(type_obj);
    if (!type) return to_python_exception(type.error());
    SharedTerm term;
    if (!absent(term_obj)) {
      auto converted = python_to_term(term_obj);
      if (!converted) return nullptr;
      term = std::make_shared<RwLock<TermPtr>>(std::move(*converted));
    }
    std::optional<PropertyMap> properties;
    if (!absent(properties_obj)) {
      auto converted = python_to_property_map(properties_obj);
      if (!converted) return nullptr;
      properties = std::move(*converted);
    }
    auto node = Node::create(std::move(*type), std::move(term), std::move(properties));
    if (!node) return to_python_exception(node.error());
    return wrap_new(cls, std::move(*node));
  });
}

PyObject* node_type(PyObject* self, void*) {
  return guard([&] { return result(type_to_python(node_record(self).type)); });
}

PyObject* node_term(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    const Node& node = node_record(self);
    if (!node.term) Py_RETURN_NONE;
    auto term = node.term->read("get term");
    if (!term) return to_python_exception(term.error());
    return result(term_to_python(**term));
  });
}

PyObject* node_properties(PyObject* self, void*) {
  return guard([&] { return properties_view(node_record(self).properties); });
}

PyMethodDef node_methods[] = {
    {"uid", uid_method<node_uid>, METH_NOARGS, docs::node_uid},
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

PyType_Slot node_slots[] = {
    {Py_tp_doc, const_cast<char*>(docs::node)},
    {Py_tp_new, reinterpret_cast<void*>(node_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<Node>)},
    {Py_tp_traverse, reinterpret_cast<void*>(node_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(node_clear)},
    {Py_tp_str, reinterpret_cast<void*>(text_slot<node_text>)},
    {Py_tp_repr, reinterpret_cast<void*>(text_slot<node_text>)},
    {Py_tp_hash, reinterpret_cast<void*>(uid_hash_slot<node_uid>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(value_richcompare<same_uid<node_uid>>)},
    {Py_tp_methods, node_methods},
    {Py_tp_getset, node_getset},
    {0, nullptr},
};

PyType_Spec node_spec = {"Node", sizeof(NodeBox), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, node_slots};

// ---- Edge -------------------------------------------------------------------------

PyObject* edge_new(PyTypeObject* cls, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    static const char* const names[] = {"term", "start", "end", "properties", nullptr};
    PyObject *term_obj, *start_obj, *end_obj, *properties_obj = nullptr;
    if (!parse_arguments(args, kwargs, "OOO|O:Edge", names, &term_obj, &start_obj, &end_obj, &properties_obj))
      return nullptr;
    auto start = node_argument(start_obj, "start");
    if (!start) return nullptr;
    auto end = node_argument(end_obj, "end");
    if (!end) return nullptr;
    auto term = python_to_term(term_obj);
    if (!term) return nullptr;
    SharedPropertyMap properties;
    if (!absent(properties_obj)) {
      auto converted = python_to_property_map(properties_obj);
      if (!converted) return nullptr;
      properties = share_property_map(std::move(*converted));
    }
    auto edge = Edge::create(std::move(*term), share_node(std::move(*start)), share_node(std::move(*end)),
                             std::move(properties));
    if (!edge) return to_python_exception(edge.error());
    return wrap_new(cls, std::move(*edge));
  });
}

PyObject* edge_term(PyObject* self, void*) {
  return guard([&] { return result(term_to_python(edge_record(self).term)); });
}

// A new Node holding a copy of an endpoint, made while its lock is held.
PyObject* endpoint(const SharedNode& node, const char* label) {
  auto held = node->read(label);
  if (!held) return to_python_exception(held.error());
  auto copy = (*held)->clone();
  if (!copy) return to_python_exception(copy.error());
  return result(node_to_python(std::move(*copy)));
}

PyObject* edge_start(PyObject* self, void*) {
  return guard([&] { return endpoint(edge_record(self).start, "get start"); });
}

PyObject* edge_end(PyObject* self, void*) {
  return guard([&] { return endpoint(edge_record(self).end, "get end"); });
}

PyObject* edge_properties(PyObject* self, void*) {
  return guard([&] { return properties_view(edge_record(self).properties); });
}

PyMethodDef edge_methods[] = {
    {"uid", uid_method<edge_uid>, METH_NOARGS, docs::edge_uid},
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
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<Edge>)},
    {Py_tp_traverse, reinterpret_cast<void*>(edge_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(edge_clear)},
    {Py_tp_str, reinterpret_cast<void*>(text_slot<edge_text>)},
    {Py_tp_repr, reinterpret_cast<void*>(text_slot<edge_text>)},
    {Py_tp_hash, reinterpret_cast<void*>(uid_hash_slot<edge_uid>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(value_richcompare<same_uid<edge_uid>>)},
    {Py_tp_methods, edge_methods},
    {Py_tp_getset, edge_getset},
    {0, nullptr},
};

PyType_Spec edge_spec = {"Edge", sizeof(EdgeBox), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, edge_slots};

}  // namespace

ClassSlot node_class("Node", &node_spec);
ClassSlot edge_class("Edge", &edge_spec);

bool is_node(PyObject* obj) noexcept { return node_class.instance(obj); }
bool is_edge(PyObject* obj) noexcept { return edge_class.instance(obj); }

const Node& node_record(PyObject* obj) noexcept { return unbox<Node>(obj); }
const Edge& edge_record(PyObject* obj) noexcept { return unbox<Edge>(obj); }

PyResult<Node> node_argument(PyObject* obj, const char* param) {
  if (!obj || !is_node(obj)) return wrong_argument(obj ? obj : Py_None, param, "Node");
  return to_py_result(node_record(obj).clone());
}

PyResult<Edge> edge_argument(PyObject* obj, const char* param) {
  if (!obj || !is_edge(obj)) return wrong_argument(obj ? obj : Py_None, param, "Edge");
  return to_py_result(edge_record(obj).clone());
}

PyResult<Ref> node_to_python(Node node) { return wrap(node_class, std::move(node)); }
PyResult<Ref> edge_to_python(Edge edge) { return wrap(edge_class, std::move(edge)); }

}  // namespace vantrel::py
