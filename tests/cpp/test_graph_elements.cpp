// Graph elements where Python cannot reach: broken and busy locks on the
// construction, copy, text and getter paths, the garbage collector's view of
// shared property maps, and the property text form.
#include <gtest/gtest.h>

#include "helpers.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include "vantrel/graph/edge.hpp"
#include "vantrel/graph/node.hpp"
#include "vantrel/python/graph_elements_py.hpp"

namespace vantrel {
namespace {

using py::Ref;

using namespace testing_helpers;

struct Raised {
  PyObject* type = nullptr;  // borrowed built-in class
  std::string text;
};

// Takes the pending exception: its class and str().
Raised take_exception() {
  Raised raised;
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  Ref t = Ref::steal(type), v = Ref::steal(value), tb = Ref::steal(traceback);
  raised.type = t.get();
  if (v) {
    Ref s = Ref::steal(PyObject_Str(v.get()));
    if (s) raised.text = PyUnicode_AsUTF8AndSize(s.get(), nullptr);
  }
  PyErr_Clear();
  return raised;
}


std::string error_of(const VantrelError& error) { return error_text(error); }

TypePtr A = Type::variable("A");
TypePtr B = Type::variable("B");

SharedTerm term_handle(const char* name, TypePtr type) {
  return std::make_shared<RwLock<TermPtr>>(Term::basic(name, std::move(type)));
}

SharedNode shared_node(TypePtr type, SharedTerm term = nullptr) {
  return share_node(*Node::create(std::move(type), std::move(term), std::nullopt));
}

PropertyMap map_of(std::initializer_list<std::pair<const char*, long>> entries) {
  PropertyMap map;
  for (const auto& [name, value] : entries) map.assign(name, Ref::steal(PyLong_FromLong(value)));
  return map;
}

TermPtr f() { return Term::basic("f", Type::arrow(A, B)); }

// ---- Node::new and Edge::new ----------------------------------------------------------

TEST(NodeNew, BrokenTermLockIsALockError) {
  SharedTerm term = term_handle("a", A);
  poison(*term);
  auto node = Node::create(A, term, std::nullopt);
  ASSERT_FALSE(node);
  EXPECT_EQ(error_of(node.error()), poisoned("new node"));
}

TEST(NodeNew, TermLockHeldForWritingIsALockError) {
  SharedTerm term = term_handle("a", A);
  auto writer = term->write("put");
  auto node = Node::create(A, term, std::nullopt);
  ASSERT_FALSE(node);
  EXPECT_EQ(error_of(node.error()), busy("new node"));
}

TEST(NodeNew, SharesTheTermHandleAndReleasesItsLock) {
  SharedTerm term = term_handle("a", A);
  auto node = Node::create(A, term, std::nullopt);
  ASSERT_TRUE(node);
  EXPECT_EQ(node->term, term);
  EXPECT_TRUE(term->write("after"));
}

TEST(EdgeNew, AnArrowIsCheckedBeforeAnyLock) {
  SharedNode start = shared_node(A);
  poison(*start);
  auto edge = Edge::create(Term::basic("a", A), start, shared_node(B), nullptr);
  ASSERT_FALSE(edge);
  EXPECT_EQ(error_of(edge.error()), "Invalid Type: 'Edges must contain terms of an application type'");
}

TEST(EdgeNew, BrokenStartLock) {
  SharedNode start = shared_node(A);
  poison(*start);
  auto edge = Edge::create(f(), start, shared_node(B), nullptr);
  ASSERT_FALSE(edge);
  EXPECT_EQ(error_of(edge.error()), poisoned("new edge"));
}

TEST(EdgeNew, LeftSideIsCheckedBeforeTheEndLock) {
  SharedNode end = shared_node(B);
  poison(*end);
  auto edge = Edge::create(f(), shared_node(B), end, nullptr);
  ASSERT_FALSE(edge);
  EXPECT_EQ(error_of(edge.error()), "Type mismatch: expected A, got B (in new edge - left)");
}

TEST(EdgeNew, BrokenEndLock) {
  SharedNode end = shared_node(B);
  poison(*end);
  auto edge = Edge::create(f(), shared_node(A), end, nullptr);
  ASSERT_FALSE(edge);
  EXPECT_EQ(error_of(edge.error()), poisoned("new edge"));
}

TEST(EdgeNew, EndHeldForWriting) {
  SharedNode start = shared_node(A), end = shared_node(B);
  auto writer = end->write("insert");
  auto edge = Edge::create(f(), start, end, nullptr);
  ASSERT_FALSE(edge);
  EXPECT_EQ(error_of(edge.error()), busy("new edge"));
  EXPECT_TRUE(start->write("released"));
}

TEST(EdgeNew, OneNodeAtBothEndsIsReadTwiceWithoutBlocking) {
  SharedNode node = shared_node(A, term_handle("a", A));
  auto outer = node->read("caller");  // a reader already inside
  auto edge = Edge::create(Term::basic("g", Type::arrow(A, A)), node, node, nullptr);
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->start, edge->end);
  EXPECT_EQ(edge->fmt().value(), "Edge(g: A -> A)");
}

TEST(EdgeNew, AGivenMapIsSharedWithTheCaller) {
  SharedPropertyMap map = share_property_map(map_of({{"w", 1}}));
  auto edge = Edge::create(f(), shared_node(A), shared_node(B), map);
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->properties, map);
  auto plain = Edge::create(f(), shared_node(A), shared_node(B), nullptr);
  ASSERT_TRUE(plain && plain->properties);
  EXPECT_TRUE(plain->properties->read("r").value()->empty());
}

// ---- copies and texts -------------------------------------------------------------------

TEST(Copies, ShareHandlesButNeverTheMap) {
  SharedTerm term = term_handle("a", A);
  Node node = *Node::create(A, term, map_of({{"x", 1000}}));
  (void)node.uid();
  Node copy = node.clone().value();
  EXPECT_EQ(copy.type, node.type);
  EXPECT_EQ(copy.term, node.term);
  EXPECT_NE(copy.properties, node.properties);
  EXPECT_FALSE(copy.uid_cache.ready());
  EXPECT_EQ(copy.uid(), node.uid());
  auto original_map = node.properties->read("r");
  auto copied_map = copy.properties->read("r");
  ASSERT_EQ(copied_map.value()->size(), 1u);
  EXPECT_EQ(copied_map.value()->find("x")->get(), original_map.value()->find("x")->get());  // same object

  Edge edge = *Edge::create(f(), shared_node(A), shared_node(B), share_property_map(map_of({{"w", 1}})));
  Edge edge_copy = edge.clone().value();
  EXPECT_EQ(edge_copy.term, edge.term);
  EXPECT_EQ(edge_copy.start, edge.start);
  EXPECT_EQ(edge_copy.end, edge.end);
  EXPECT_NE(edge_copy.properties, edge.properties);
  EXPECT_EQ(edge_copy.properties->read("r").value()->size(), 1u);
}

TEST(Copies, BrokenMapLock) {
  SharedPropertyMap map = share_property_map(map_of({{"x", 1}}));
  poison(*map);
  auto copy = clone_property_map(map);
  ASSERT_FALSE(copy);
  EXPECT_EQ(error_of(copy.error()), poisoned("clone property map"));

  Node node = *Node::create(A, nullptr, std::nullopt);
  poison(*node.properties);
  auto node_copy = node.clone();
  ASSERT_FALSE(node_copy);
  EXPECT_EQ(error_of(node_copy.error()), poisoned("clone property map"));
  Edge edge = *Edge::create(f(), shared_node(A), shared_node(B), map);
  auto edge_copy = edge.clone();
  ASSERT_FALSE(edge_copy);
  EXPECT_EQ(error_of(edge_copy.error()), poisoned("clone property map"));
}

TEST(Texts, BrokenOrBusyLocksAreErrorValues) {
  SharedTerm term = term_handle("a", A);
  Node node = *Node::create(A, term, std::nullopt);
  EXPECT_EQ(node.fmt().value(), "Node(A, a)");
  poison(*term);
  auto node_text = node.fmt();
  ASSERT_FALSE(node_text);
  EXPECT_EQ(error_of(node_text.error()), poisoned("node text"));

  SharedNode end = shared_node(B);
  Edge edge = *Edge::create(f(), shared_node(A), end, nullptr);
  auto writer = end->write("insert");
  auto edge_text = edge.fmt();
  ASSERT_FALSE(edge_text);
  EXPECT_EQ(error_of(edge_text.error()), busy("edge text"));
}

TEST(Debug, NamesEveryFieldAndSurvivesHeldLocks) {
  SharedNode end = shared_node(B, term_handle("b", B));
  Edge edge = *Edge::create(f(), shared_node(A), end, share_property_map(map_of({{"w", 1}})));
  (void)edge.uid();
  auto writer = end->write("insert");
  EXPECT_EQ(edge_debug(edge),
            "Edge { term: Basic(BasicTerm { name: \"f\", type: (A -> B) }), start: Node { type: Variable { name: "
            "\"A\" }, term: None, properties: [], uid_cache: None }, end: <locked>, properties: [\"w\"], "
            "uid_cache: \"" + std::string(edge.uid()) + "\" }");
}

// ---- getters through the Python objects -----------------------------------------------------

Raised getter_failure(PyObject* obj, const char* name) {
  Ref value = Ref::steal(PyObject_GetAttrString(obj, name));
  EXPECT_FALSE(value) << name;
  EXPECT_NE(PyErr_Occurred(), nullptr);
  return take_exception();
}

TEST(Getters, NodeTerm) {
  SharedTerm term = term_handle("a", A);
  Ref obj = *py::node_to_python(*Node::create(A, term, std::nullopt));
  {
    auto writer = term->write("put");
    Raised raised = getter_failure(obj.get(), "term");
    EXPECT_EQ(raised.type, PyExc_RuntimeError);
    EXPECT_EQ(raised.text, busy("get term"));
  }
  poison(*term);
  Raised raised = getter_failure(obj.get(), "term");
  EXPECT_EQ(raised.type, PyExc_RuntimeError);
  EXPECT_EQ(raised.text, poisoned("get term"));

  Ref text = Ref::steal(PyObject_Str(obj.get()));
  EXPECT_FALSE(text);
  raised = take_exception();
  EXPECT_EQ(raised.type, PyExc_RuntimeError);
  EXPECT_EQ(raised.text, poisoned("node text"));
}

TEST(Getters, NodeProperties) {
  Node node = *Node::create(A, nullptr, map_of({{"x", 1}}));
  SharedPropertyMap map = node.properties;
  Ref obj = *py::node_to_python(std::move(node));
  Ref view = Ref::steal(PyObject_GetAttrString(obj.get(), "properties"));
  ASSERT_TRUE(view);
  poison(*map);
  Raised raised = getter_failure(obj.get(), "properties");
  EXPECT_EQ(raised.type, PyExc_RuntimeError);
  EXPECT_EQ(raised.text, poisoned("get properties"));
}

TEST(Getters, EdgeEndpointsAndProperties) {
  SharedNode start = shared_node(A), end = shared_node(B);
  SharedPropertyMap map = share_property_map();
  Ref obj = *py::edge_to_python(*Edge::create(f(), start, end, map));
  {
    auto writer = end->write("insert");
    Raised raised = getter_failure(obj.get(), "end");
    EXPECT_EQ(raised.type, PyExc_RuntimeError);
    EXPECT_EQ(raised.text, busy("get end"));
    Ref start_obj = Ref::steal(PyObject_GetAttrString(obj.get(), "start"));
    EXPECT_TRUE(start_obj);
  }
  poison(*start);
  Raised raised = getter_failure(obj.get(), "start");
  EXPECT_EQ(raised.text, poisoned("get start"));
  poison(*end);
  raised = getter_failure(obj.get(), "end");
  EXPECT_EQ(raised.text, poisoned("get end"));
  poison(*map);
  raised = getter_failure(obj.get(), "properties");
  EXPECT_EQ(raised.type, PyExc_RuntimeError);
  EXPECT_EQ(raised.text, poisoned("get properties"));
  Ref term = Ref::steal(PyObject_GetAttrString(obj.get(), "term"));  // takes no lock
  EXPECT_TRUE(term);
}

TEST(Getters, AnEndpointWhoseMapIsBrokenCannotBeCopied) {
  SharedNode start = shared_node(A);
  Ref obj = *py::edge_to_python(*Edge::create(f(), start, shared_node(B), nullptr));
  poison(*start->read("r").value()->properties);
  Raised raised = getter_failure(obj.get(), "start");
  EXPECT_EQ(raised.type, PyExc_RuntimeError);
  EXPECT_EQ(raised.text, poisoned("clone property map"));
  EXPECT_TRUE(start->write("released"));  // the node's own lock was let go
}

// ---- the garbage collector's view -----------------------------------------------------------

int record_visit(PyObject* obj, void* arg) {
  static_cast<std::vector<PyObject*>*>(arg)->push_back(obj);
  return 0;
}

std::vector<PyObject*> visits(PyObject* obj) {
  auto traverse = reinterpret_cast<traverseproc>(PyType_GetSlot(Py_TYPE(obj), Py_tp_traverse));
  std::vector<PyObject*> seen;
  traverse(obj, record_visit, &seen);
  return seen;
}

void clear(PyObject* obj) {
  auto clear_slot = reinterpret_cast<inquiry>(PyType_GetSlot(Py_TYPE(obj), Py_tp_clear));
  clear_slot(obj);
}

PyObject* value_in(const SharedPropertyMap& map, const char* name) {
  return map->read("r").value()->find(name)->get();
}

PyObject* type_of(const Ref& obj) { return reinterpret_cast<PyObject*>(Py_TYPE(obj.get())); }

TEST(Collector, ANodeReportsTheValuesOfAMapItAloneHolds) {
  Node node = *Node::create(A, nullptr, map_of({{"x", 5001}, {"y", 5002}}));
  SharedPropertyMap map = node.properties;
  PyObject* x = value_in(map, "x");
  PyObject* y = value_in(map, "y");
  Ref obj = *py::node_to_python(std::move(node));
  // shared with this test: only the class is reported, and clearing keeps the values
  EXPECT_EQ(visits(obj.get()), std::vector<PyObject*>{type_of(obj)});
  clear(obj.get());
  EXPECT_EQ(map->read("r").value()->size(), 2u);
  map.reset();
  EXPECT_EQ(visits(obj.get()), (std::vector<PyObject*>{type_of(obj), x, y}));
  Ref keep = Ref::borrow(x);
  Py_ssize_t before = Py_REFCNT(x);
  clear(obj.get());
  EXPECT_EQ(Py_REFCNT(x), before - 1);
  EXPECT_EQ(visits(obj.get()), std::vector<PyObject*>{type_of(obj)});
}

TEST(Collector, AnEdgeReportsItsOwnMapAndTheMapsOfEndpointsItAloneHolds) {
  SharedNode start = share_node(*Node::create(A, nullptr, map_of({{"s", 5003}})));
  SharedNode end = share_node(*Node::create(B, nullptr, map_of({{"e", 5004}})));
  PyObject* s = value_in(start->read("r").value()->properties, "s");
  PyObject* e = value_in(end->read("r").value()->properties, "e");
  SharedPropertyMap own = share_property_map(map_of({{"w", 5005}}));
  PyObject* w = value_in(own, "w");
  Edge edge = *Edge::create(f(), start, end, own);
  own.reset();
  Edge copy = edge.clone().value();  // shares both endpoints
  PyObject* w_copy = value_in(copy.properties, "w");
  Ref obj = *py::edge_to_python(std::move(edge));
  Ref copy_obj = *py::edge_to_python(std::move(copy));
  start.reset();
  end.reset();
  EXPECT_EQ(visits(obj.get()), (std::vector<PyObject*>{type_of(obj), w}));
  EXPECT_EQ(visits(copy_obj.get()), (std::vector<PyObject*>{type_of(copy_obj), w_copy}));
  copy_obj.reset();
  EXPECT_EQ(visits(obj.get()), (std::vector<PyObject*>{type_of(obj), w, s, e}));
}

TEST(Collector, OneNodeAtBothEndsIsReportedOnce) {
  SharedNode node = share_node(*Node::create(A, nullptr, map_of({{"n", 5006}})));
  PyObject* n = value_in(node->read("r").value()->properties, "n");
  Ref obj = *py::edge_to_python(*Edge::create(Term::basic("g", Type::arrow(A, A)), node, node, nullptr));
  EXPECT_EQ(visits(obj.get()), std::vector<PyObject*>{type_of(obj)});
  node.reset();
  EXPECT_EQ(visits(obj.get()), (std::vector<PyObject*>{type_of(obj), n}));
  clear(obj.get());
  EXPECT_EQ(visits(obj.get()), std::vector<PyObject*>{type_of(obj)});
}

TEST(Collector, AMapHeldForWritingIsNeitherReportedNorCleared) {
  Node node = *Node::create(A, nullptr, map_of({{"x", 5007}}));
  RwLock<PropertyMap>* map = node.properties.get();
  Ref obj = *py::node_to_python(std::move(node));
  {
    auto writer = map->write("set");
    EXPECT_EQ(visits(obj.get()), std::vector<PyObject*>{type_of(obj)});
    clear(obj.get());
  }
  EXPECT_EQ(map->read("r").value()->size(), 1u);
}

// ---- property text form ------------------------------------------------------------------------

TEST(PropertyText, ReprOfEachValueAndUnescapedNames) {
  EXPECT_EQ(property_map_to_string(PropertyMap{}), "{}");
  EXPECT_EQ(property_map_to_string(map_of({{"age", 3}})), "{'age': 3}");
  PropertyMap map;
  map.assign("name", Ref::steal(PyUnicode_FromString("Ann")));
  map.assign("it's", Ref::borrow(Py_None));
  map.assign("list", run_python("result = [1, 'x']"));
  EXPECT_EQ(property_map_to_string(map), "{'name': 'Ann', 'it's': None, 'list': [1, 'x']}");
}

TEST(PropertyText, AFailingReprPrintsAsNoneAndLeavesNothingPending) {
  PropertyMap map;
  map.assign("bad", run_python("class Bad:\n  def __repr__(self): raise ValueError('no')\nresult = Bad()"));
  map.assign("ok", Ref::steal(PyLong_FromLong(1)));
  map.assign("odd", run_python("class Odd:\n  def __repr__(self): return 'a\\udc80b'\nresult = Odd()"));
  EXPECT_EQ(property_map_to_string(map), "{'bad': None, 'ok': 1, 'odd': a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b}");
  EXPECT_EQ(PyErr_Occurred(), nullptr);
}

}  // namespace
}  // namespace vantrel
