/*
 * Implements the Python Graph class as a thin handle around a separate GraphStore object that owns
 * the C++ Graph. Graph holds only a Ref to the store, queries are created from that same store,
 * and other modules reach it through store_of_graph and store_graph. Each read of graph contents
 * runs through gated, which enters the graph's gate before converting results, so another thread's
 * operation finishes first. The store carries the collector's traverse and clear hooks for the
 * graph's contents, Graph visits only its type and store, and copying a Graph is refused.
 */
#include "vantrel/python/graph_py.hpp"

#include <memory>

#include "vantrel/graph/export.hpp"
#include "vantrel/python/args.hpp"
#include "vantrel/python/copying.hpp"
#include "vantrel/python/docs.hpp"
#include "vantrel/python/graph_elements_py.hpp"
#include "vantrel/python/query_py.hpp"
#include "vantrel/python/schemas_py.hpp"

namespace vantrel::py {

namespace {

// ---- the store object -------------------------------------------------------------

struct StoreValue {
  // The unique_ptr makes the store the graph's only owner.
  std::unique_ptr<Graph> graph;
};

Graph* store_value(PyObject* self) noexcept { return unbox<StoreValue>(self).graph.get(); }

int store_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
  // An instance of a heap type built from a spec must visit its type, because the instance keeps
  // that type alive.
  Py_VISIT(Py_TYPE(self));
  return store_value(self)->traverse(visit, arg);
}

int store_clear(PyObject* self) {
  // Asks the graph to drop the references the collector needs broken; it reports no error, so the
  // slot always returns 0.
  store_value(self)->clear_for_collector();
  return 0;
}

PyType_Slot store_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<StoreValue>)},
    {Py_tp_traverse, reinterpret_cast<void*>(store_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(releasing_slot<store_clear>)},
    {0, nullptr},
};

PyType_Spec store_spec = {"vantrel.GraphStore", sizeof(Box<StoreValue>), 0,
                          Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, store_slots};

ClassSlot store_class("GraphStore", &store_spec);

// ---- Graph ----------------------------------------------------------------------------

struct GraphValue {
  // A strong reference to the GraphStore, which queries made from this graph also receive.
  Ref store;
};

Graph& graph_of(PyObject* self) noexcept { return *store_value(unbox<GraphValue>(self).store.get()); }

PyObject* graph_new(PyTypeObject* cls, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    static const char* const names[] = {"constants", nullptr};
    PyObject* constants_obj = nullptr;
    if (!parse_arguments(args, kwargs, "|O:Graph", names, &constants_obj)) return nullptr;
    // A missing constants argument reaches constants_argument as nullptr.
    auto constants = constants_argument(constants_obj);
    if (!constants) return nullptr;
    // The constants are copied into a fresh ConstantsMap, and the store is built first so the
    // Graph object can hold it; using cls gives a subclass instance its own type.
    auto store = wrap(store_class, StoreValue{std::make_unique<Graph>(ConstantsMap(**constants))});
    if (!store) return nullptr;
    return wrap_new(cls, GraphValue{std::move(*store)});
  });
}

// Runs `body` once the graph's gate is passed: another thread's operation
// on the graph ends first.
template <class F>
PyObject* gated(PyObject* self, std::string_view label, F&& body) {
  // pass lives until gated returns, so the gate stays held while body converts results to Python;
  // a failed entry raises instead.
  auto pass = graph_of(self).gate().enter(label);
  if (!pass) return to_python_exception(pass.error());
  return body();
}

template <class T>
PyObject* element_list(Result<std::vector<T>> elements, PyResult<Ref> (*to_python)(const T&)) {
  if (!elements) return to_python_exception(elements.error());
  // The list starts with empty slots, and each slot is filled once below; an early return drops
  // the partly filled list through its Ref.
  Ref list = Ref::steal(calling([&] { return PyList_New(static_cast<Py_ssize_t>(elements->size())); }));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < elements->size(); ++i) {
    // Signals are checked at i = 4095, 8191 and so on, so a KeyboardInterrupt can stop a long
    // conversion without a check on every item.
    if (i % 4096 == 4095 && calling([] { return PyErr_CheckSignals(); }) < 0) return nullptr;  // nothing is locked here
    auto item = to_python((*elements)[i]);
    if (!item) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item->release());  // steals
  }
  return list.release();
}

PyObject* graph_get_all_nodes(PyObject* self, PyObject*) {
  return guard([&] {
    return gated(self, "get all nodes", [&] { return element_list(all_nodes(graph_of(self)), node_to_python); });
  });
}

PyObject* graph_get_all_edges(PyObject* self, PyObject*) {
  return guard([&] {
    return gated(self, "get all edges", [&] { return element_list(all_edges(graph_of(self)), edge_to_python); });
  });
}

PyObject* text_result(Result<std::string> text) {
  if (!text) return to_python_exception(text.error());
  return new_str(*text).release();
}

PyObject* graph_to_dot(PyObject* self, PyObject*) {
  return guard([&] { return gated(self, "to dot", [&] { return text_result(to_dot(graph_of(self))); }); });
}

PyObject* graph_to_force_graph_json(PyObject* self, PyObject*) {
  return guard([&] {
    return gated(self, "to force graph json", [&] { return text_result(to_force_graph_json(graph_of(self))); });
  });
}

PyObject* graph_repr(PyObject* self) {
  return guard([&] { return gated(self, "graph text", [&] { return text_result(graph_text(graph_of(self))); }); });
}

int graph_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
  Py_VISIT(Py_TYPE(self));
  // Only the type and the store are visited, and the graph's contents are reached through the
  // store's own traverse.
  Py_VISIT(unbox<GraphValue>(self).store.get());
  return 0;
}

PyObject* graph_query(PyObject* self, PyObject*) {
  // The query is given the store rather than this Graph object.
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

// Graph has no clear slot, so the collector breaks cycles through the graph at the store's clear.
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

PyType_Spec graph_spec = {"vantrel.Graph", sizeof(Box<GraphValue>), 0,
                          Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, graph_slots};

}  // namespace

ClassSlot graph_class("Graph", &graph_spec);

bool is_graph(PyObject* obj) noexcept { return graph_class.instance(obj); }

// Returns the store pointer without a new reference; obj must already be known to be a Graph, for
// example through is_graph.
PyObject* store_of_graph(PyObject* obj) noexcept { return unbox<GraphValue>(obj).store.get(); }

// store must be a GraphStore object, such as one returned by store_of_graph.
Graph& store_graph(PyObject* store) noexcept { return *store_value(store); }

}  // namespace vantrel::py
