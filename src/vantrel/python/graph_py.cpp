#include "vantrel/python/graph_py.hpp"

#include <memory>

#include "vantrel/graph/export.hpp"
#include "vantrel/python/args.hpp"
#include "vantrel/python/copying.hpp"
#include "vantrel/python/docs.hpp"
#include "vantrel/python/gc_py.hpp"
#include "vantrel/python/graph_elements_py.hpp"
#include "vantrel/python/query_py.hpp"
#include "vantrel/python/schemas_py.hpp"

namespace vantrel::py {

namespace {

// ---- the store object -------------------------------------------------------------

struct StoreValue {
  std::unique_ptr<Graph> graph;
};

Graph* store_value(PyObject* self) noexcept { return unbox<StoreValue>(self).graph.get(); }

int store_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
  Py_VISIT(Py_TYPE(self));
  Graph* graph = store_value(self);
  for (const auto& entry : graph->constants()) Py_VISIT(entry.value.func.get());
  const NodeTable* nodes = graph->nodes().peek();
  const EdgeTable* edges = graph->edges().peek();
  if (!nodes || !edges) return 0;  // in the middle of a change: report nothing, keep everything
  for (const auto& entry : *edges) {
    const SharedEdge& handle = entry.value->edge;
    if (handle.use_count() != 1) continue;  // also held outside the store
    if (const Edge* edge = handle->peek())
      if (int rc = visit_map(edge->properties, 1, visit, arg)) return rc;
  }
  // A node removed from the map but still held by an edge is not reported:
  // at worst a cycle through it outlives the store.
  for (const auto& entry : *nodes) {
    const SharedNode& handle = entry.value.node;
    if (handle.use_count() != 1 + static_cast<long>(entry.value.edge_holders)) continue;
    if (const Node* node = handle->peek())
      if (int rc = visit_map(node->properties, 1, visit, arg)) return rc;
  }
  return 0;
}

int store_clear(PyObject* self) noexcept {
  store_value(self)->clear_for_collector();
  return 0;
}

PyType_Slot store_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<StoreValue>)},
    {Py_tp_traverse, reinterpret_cast<void*>(store_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(store_clear)},
    {0, nullptr},
};

PyType_Spec store_spec = {"GraphStore", sizeof(Box<StoreValue>), 0,
                          Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, store_slots};

ClassSlot store_class("GraphStore", &store_spec);

// ---- Graph ----------------------------------------------------------------------------

struct GraphValue {
  Ref store;
};

Graph& graph_of(PyObject* self) noexcept { return *store_value(unbox<GraphValue>(self).store.get()); }

PyObject* graph_new(PyTypeObject* cls, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    static const char* const names[] = {"constants", nullptr};
    PyObject* constants_obj = nullptr;
    if (!parse_arguments(args, kwargs, "|O:Graph", names, &constants_obj)) return nullptr;
    auto constants = constants_argument(constants_obj);
    if (!constants) return nullptr;
    auto store = wrap(store_class, StoreValue{std::make_unique<Graph>(ConstantsMap(**constants))});
    if (!store) return nullptr;
    return wrap_new(cls, GraphValue{std::move(*store)});
  });
}

template <class T>
PyObject* element_list(Result<std::vector<T>> copies, PyResult<Ref> (*to_python)(T)) {
  if (!copies) return to_python_exception(copies.error());
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(copies->size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < copies->size(); ++i) {
    auto item = to_python(std::move((*copies)[i]));
    if (!item) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item->release());  // steals
  }
  return list.release();
}

PyObject* graph_get_all_nodes(PyObject* self, PyObject*) {
  return guard([&] { return element_list(all_nodes(graph_of(self)), node_to_python); });
}

PyObject* graph_get_all_edges(PyObject* self, PyObject*) {
  return guard([&] { return element_list(all_edges(graph_of(self)), edge_to_python); });
}

PyObject* text_result(Result<std::string> text) {
  if (!text) return to_python_exception(text.error());
  return new_str(*text).release();
}

PyObject* graph_to_dot(PyObject* self, PyObject*) {
  return guard([&] { return text_result(to_dot(graph_of(self))); });
}

PyObject* graph_to_force_graph_json(PyObject* self, PyObject*) {
  return guard([&] { return text_result(to_force_graph_json(graph_of(self))); });
}

PyObject* graph_repr(PyObject* self) {
  return guard([&] { return text_result(graph_text(graph_of(self))); });
}

int graph_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(unbox<GraphValue>(self).store.get());
  return 0;
}

PyObject* graph_query(PyObject* self, PyObject*) {
  return guard([&] { return result(new_query(unbox<GraphValue>(self).store.get())); });
}

PyMethodDef graph_methods[] = {
    {"query", graph_query, METH_NOARGS, docs::graph_query},
    {"_get_all_nodes", graph_get_all_nodes, METH_NOARGS, docs::graph_get_all_nodes},
    {"_get_all_edges", graph_get_all_edges, METH_NOARGS, docs::graph_get_all_edges},
    {"to_dot", graph_to_dot, METH_NOARGS, docs::graph_to_dot},
    {"to_force_graph_json", graph_to_force_graph_json, METH_NOARGS, docs::graph_to_force_graph_json},
    {"__copy__", refuse_graph_copy, METH_NOARGS, docs::graph_copy},
    {"__deepcopy__", refuse_graph_deepcopy, METH_O, docs::graph_deepcopy},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot graph_slots[] = {
    {Py_tp_doc, const_cast<char*>(docs::graph)},
    {Py_tp_new, reinterpret_cast<void*>(graph_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<GraphValue>)},
    {Py_tp_traverse, reinterpret_cast<void*>(graph_traverse)},
    {Py_tp_str, reinterpret_cast<void*>(graph_repr)},
    {Py_tp_repr, reinterpret_cast<void*>(graph_repr)},
    {Py_tp_methods, graph_methods},
    {0, nullptr},
};

PyType_Spec graph_spec = {"Graph", sizeof(Box<GraphValue>), 0,
                          Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, graph_slots};

}  // namespace

ClassSlot graph_class("Graph", &graph_spec);

bool is_graph(PyObject* obj) noexcept { return graph_class.instance(obj); }

PyObject* store_of_graph(PyObject* obj) noexcept { return unbox<GraphValue>(obj).store.get(); }

Graph& store_graph(PyObject* store) noexcept { return *store_value(store); }

}  // namespace vantrel::py
