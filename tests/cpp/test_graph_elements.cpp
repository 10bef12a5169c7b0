// Graph elements where Python cannot reach: broken and busy term locks on the
// construction, text and getter paths, what copies share, the collector's view
// of the element objects and which of them it tracks, and the property text form.
#include <gtest/gtest.h>

#include "helpers.hpp"

#include <ostream>
#include <string>
#include <vector>

#include "vantrel/graph/element.hpp"
#include "vantrel/python/graph_elements_py.hpp"

namespace vantrel {
namespace {

using py::Ref;

using namespace testing_helpers;

// Holds one fetched exception; `type` is only compared by pointer against the `PyExc_*` classes,
// and `text` stays empty when str() fails.
struct Raised {
  PyObject* type = nullptr;  // borrowed built-in class
  std::string text;
};

// Takes the pending exception: its class and str().
Raised take_exception() {
  Raised raised;
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  // Normalizing turns `value` into an exception instance, so its str() is the message rather than
  // the raw constructor argument.
  PyErr_NormalizeException(&type, &value, &traceback);
  // The three fetched references are stolen into Refs and released on return; `raised.type` keeps
  // the pointer only for identity checks.
  Ref t = Ref::steal(type), v = Ref::steal(value), tb = Ref::steal(traceback);
  raised.type = t.get();
  if (v) {
    Ref s = Ref::steal(PyObject_Str(v.get()));
    if (s) raised.text = PyUnicode_AsUTF8AndSize(s.get(), nullptr);
  }
  // Drops any error raised by PyObject_Str itself, so nothing is left pending for the next call.
  PyErr_Clear();
  return raised;
}

std::string error_of(const VantrelError& error) { return error_text(error); }

// Shared type variables; every edge built by `edge_of` uses `f: A -> B`, which is why its text
// reads "Edge(f: A -> B)".
TypePtr A = Type::variable("A");
TypePtr B = Type::variable("B");

// The term is wrapped in a shared, lockable handle, which the tests poison or hold for writing.
SharedTerm term_handle(const char* name, TypePtr type) { return share_term(Term::basic(name, std::move(type))); }

// Dereferences the creation result, so only for nodes whose creation succeeds: no term, or a term
// whose lock is free.
Node node_of(TypePtr type, SharedTerm term = nullptr, std::optional<PropertyMap> properties = std::nullopt) {
  return *Node::create(std::move(type), std::move(term), std::move(properties));
}

// Each value is a new Python int whose reference the map takes; for example {{"x", 1000}} gives
// one entry "x" holding the int 1000.
PropertyMap map_of(std::initializer_list<std::pair<const char*, long>> entries) {
  PropertyMap map;
  for (const auto& [name, value] : entries) map.assign(name, Ref::steal(PyLong_FromLong(value)));
  return map;
}

// A fresh basic term on each call, typed A -> B.
TermPtr f() { return Term::basic("f", Type::arrow(A, B)); }

Edge edge_of(const Node& start, const Node& end, std::optional<PropertyMap> properties = std::nullopt) {
  return *Edge::create(f(), start, end, std::move(properties));
}

// The values of the entries, in order.
std::vector<PyObject*> values_of(Properties properties) {
  std::vector<PyObject*> out;
  for (const PropertyEntry& entry : properties) out.push_back(entry.value.get());
  return out;
}

// ---- Node::new and Edge::new ----------------------------------------------------------

TEST(NodeNew, BrokenTermLockIsALockError) {
  SharedTerm term = term_handle("a", A);
  // Poisoning breaks the term's lock; creation reads the term under that lock and reports a
  // poisoned error naming "new node".
  poison(*term);
  auto node = Node::create(A, term, std::nullopt);
  ASSERT_FALSE(node);
  EXPECT_EQ(error_of(node.error()), poisoned("new node"));
}

TEST(NodeNew, TermLockHeldForWritingIsALockError) {
  SharedTerm term = term_handle("a", A);
  // The write guard stays alive to the end of the test, so creation finds the lock busy and must
  // report that instead of waiting.
  auto writer = term->write("put");
  auto node = Node::create(A, term, std::nullopt);
  ASSERT_FALSE(node);
  EXPECT_EQ(error_of(node.error()), busy("new node"));
}

TEST(NodeNew, SharesTheTermHandleAndReleasesItsLock) {
  SharedTerm term = term_handle("a", A);
  auto node = Node::create(A, term, std::nullopt);
  ASSERT_TRUE(node);
  EXPECT_EQ(node->term(), term);
  // Taking the write lock again succeeds, so the node kept the handle itself but no guard on it.
  EXPECT_TRUE(term->write("after"));
}

TEST(EdgeNew, OneNodeAtBothEndsHoldsTwoReferences) {
  Node node = node_of(A, term_handle("a", A));
  Py_ssize_t before = Py_REFCNT(node.object());
  auto edge = Edge::create(Term::basic("g", Type::arrow(A, A)), node, node, std::nullopt);
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->start_object(), node.object());
  EXPECT_EQ(edge->end_object(), node.object());
  // The start and the end each hold their own reference, so one node at both ends raises its count
  // by two.
  EXPECT_EQ(Py_REFCNT(node.object()), before + 2);
  EXPECT_EQ(edge->fmt(), "Edge(g: A -> A)");
  *edge = Edge();
  release_put_off();
  EXPECT_EQ(Py_REFCNT(node.object()), before);
}

// The values given are the element's own references; the names are interned,
// and released with the last element that uses them.
TEST(EdgeNew, HoldsTheGivenValuesUnderInternedNames) {
  // A name unique to this test, so any change to the interned count comes from this test alone.
  const char* name = "a name no other test uses";
  ASSERT_FALSE(PropertyName::lookup(name));
  std::size_t interned = PropertyName::interned();
  PropertyMap map;
  // `value` keeps one reference and `assign` adds the map's, so `before` counts both.
  Ref value = Ref::steal(PyList_New(0));
  map.assign(name, value);
  Py_ssize_t before = Py_REFCNT(value.get());
  {
    Edge edge = edge_of(node_of(A), node_of(B), std::move(map));
    Edge plain = edge_of(node_of(A), node_of(B));
    EXPECT_EQ(plain.properties().size(), 0u);
    ASSERT_EQ(edge.properties().size(), 1u);
    EXPECT_EQ(edge.properties()[0].value.get(), value.get());
    // Moving the map into the edge hands over its reference, so the count is unchanged.
    EXPECT_EQ(Py_REFCNT(value.get()), before);  // the map's reference moved in
    PropertyName interned_name = PropertyName::lookup(name);
    EXPECT_TRUE(interned_name == edge.properties()[0].name);
    // One new name for the edge; the plain edge with no properties interns none.
    EXPECT_EQ(PropertyName::interned(), interned + 1);
    EXPECT_EQ(find_property(edge.properties(), name), value.get());
    EXPECT_EQ(find_property(edge.properties(), "absent"), nullptr);
  }
  release_put_off();
  // Once both edges are gone and the postponed releases have run, only `value`'s own reference is
  // left: `before - 1`.
  EXPECT_EQ(Py_REFCNT(value.get()), before - 1);
  // The last user is gone, so the name is no longer found and the interned count is back where it
  // started.
  EXPECT_FALSE(PropertyName::lookup(name));
  EXPECT_EQ(PropertyName::interned(), interned);
}

// A name nobody uses is absent to lookups and counts, however long its entry
// is kept, and interning its text again gives one name to all its users.
TEST(PropertyNames, UnusedNamesAreAbsentAndComeBackAsOne) {
  std::size_t interned = PropertyName::interned();
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i) texts.push_back("an unused test name " + std::to_string(i));
  for (const std::string& text : texts) {
    // Each name dies at the end of its iteration, so the count is `interned + 1` in every pass and
    // never adds up across the loop.
    PropertyName name = PropertyName::intern(text);
    EXPECT_EQ(PropertyName::interned(), interned + 1);
  }
  for (const std::string& text : texts) EXPECT_FALSE(PropertyName::lookup(text)) << text;
  EXPECT_EQ(PropertyName::interned(), interned);
  // Interning the same text twice yields equal names and raises the count by one, not by two.
  PropertyName again = PropertyName::intern(texts.back());
  PropertyName other = PropertyName::intern(texts.back());
  EXPECT_TRUE(again == other);
  EXPECT_TRUE(PropertyName::lookup(texts.back()) == again);
  EXPECT_EQ(again.text(), texts.back());
  EXPECT_EQ(PropertyName::interned(), interned + 1);
}

// ---- copies -------------------------------------------------------------------------------

TEST(Copies, ANewObjectSharingEveryPart) {
  SharedTerm term = term_handle("a", A);
  Node node = node_of(A, term, map_of({{"x", 1000}}));
  Node fresh = node.copy();
  // No identifier has been computed yet, so the copy has none ready either.
  EXPECT_FALSE(fresh.get().id_ready);  // nothing was asked of the original yet
  (void)node.id();
  Node copy = node.copy();
  EXPECT_NE(copy.object(), node.object());
  EXPECT_EQ(copy.type(), node.type());
  EXPECT_EQ(copy.term(), node.term());
  // Pointer comparison: the copy holds the very same value objects, not duplicates.
  EXPECT_EQ(values_of(copy.properties()), values_of(node.properties()));  // the same objects
  EXPECT_TRUE(copy.properties()[0].name == node.properties()[0].name);
  EXPECT_TRUE(copy.get().id_ready);
  EXPECT_EQ(copy.uid(), node.uid());
  EXPECT_TRUE(copy.same(node));

  // The same holds for edges: same term, same endpoint objects, same values and the same
  // identifier.
  Edge edge = edge_of(node_of(A), node_of(B), map_of({{"w", 1}}));
  Edge edge_copy = edge.copy();
  EXPECT_NE(edge_copy.object(), edge.object());
  EXPECT_EQ(edge_copy.term(), edge.term());
  EXPECT_EQ(edge_copy.start_object(), edge.start_object());
  EXPECT_EQ(edge_copy.end_object(), edge.end_object());
  EXPECT_EQ(values_of(edge_copy.properties()), values_of(edge.properties()));
  EXPECT_EQ(edge_copy.id(), edge.id());
}

// The new objects differ in one part and keep the identifier; the original
// stays as it was.
TEST(Copies, ChangesMakeNewObjects) {
  SharedTerm term = term_handle("a", A);
  Node node = node_of(A, nullptr, map_of({{"x", 1}}));
  Node with_term = node.with_term(term);
  EXPECT_EQ(with_term.term(), term);
  EXPECT_EQ(node.term(), nullptr);
  // The values are shared, not copied.
  EXPECT_EQ(values_of(with_term.properties()), values_of(node.properties()));
  // The node with the new term already has its identifier ready, although `id()` has not yet been
  // called on the original.
  EXPECT_TRUE(with_term.get().id_ready);
  EXPECT_EQ(with_term.id(), node.id());

  // Two fresh entries, "y" and "z", replacing the single "x" entry.
  std::vector<PropertyEntry> entries = property_entries_of(map_of({{"y", 2}, {"z", 3}}));
  Node with_properties = with_term.with_properties(entries);
  EXPECT_EQ(with_properties.term(), term);
  EXPECT_EQ(values_of(with_properties.properties()), values_of(entries));
  // The source node keeps its one entry.
  EXPECT_EQ(with_term.properties().size(), 1u);
  EXPECT_EQ(with_properties.id(), node.id());

  Edge edge = edge_of(node_of(A), node_of(B), map_of({{"w", 1}}));
  Node start = node_of(A, term), end = node_of(B);
  Edge moved = edge.with_endpoints(start, end);
  EXPECT_EQ(moved.start_object(), start.object());
  EXPECT_EQ(moved.end_object(), end.object());
  // The original edge still points at its old start node.
  EXPECT_NE(edge.start_object(), start.object());
  EXPECT_EQ(values_of(moved.properties()), values_of(edge.properties()));
  EXPECT_EQ(moved.id(), edge.id());
  // Replacing the properties keeps the endpoints as they were.
  Edge relabelled = edge.with_properties(entries);
  EXPECT_EQ(values_of(relabelled.properties()), values_of(entries));
  EXPECT_EQ(relabelled.start_object(), edge.start_object());
  EXPECT_EQ(edge.properties().size(), 1u);
}

// ---- texts --------------------------------------------------------------------------------

TEST(Texts, ANodeReadsItsTermAnEdgeTakesNoLock) {
  SharedTerm term = term_handle("b", B);
  Node node = node_of(B, term);
  // A node's text reads its term under the term lock, which is why this returns an expected value.
  EXPECT_EQ(node.fmt().value(), "Node(B, b)");
  Edge edge = edge_of(node_of(A), node);
  {
    auto writer = term->write("put");
    // With the write guard held, the node text fails as busy, while the edge text is a plain
    // string built from the edge's own term and does not touch its end node's lock.
    auto held = node.fmt();
    ASSERT_FALSE(held);
    EXPECT_EQ(error_of(held.error()), busy("node text"));
    EXPECT_EQ(edge.fmt(), "Edge(f: A -> B)");
  }
  // The writer's scope has ended, so poisoning now leaves the lock broken rather than busy.
  poison(*term);
  auto broken = node.fmt();
  ASSERT_FALSE(broken);
  EXPECT_EQ(error_of(broken.error()), poisoned("node text"));
  EXPECT_EQ(edge.fmt(), "Edge(f: A -> B)");
}

// The debug form prints every field and never fails: a locked term shows as "<locked>", an absent
// one as None.
TEST(Debug, NamesEveryFieldAndSurvivesHeldLocks) {
  SharedTerm term = term_handle("b", B);
  Edge edge = edge_of(node_of(A), node_of(B, term), map_of({{"w", 1}}));
  (void)edge.id();
  auto writer = term->write("insert");
  EXPECT_EQ(edge_debug(edge),
            "Edge { term: Basic(BasicTerm { name: \"f\", type: (A -> B) }), start: Node { type: Variable { name: "
            "\"A\" }, term: None, properties: [], uid_cache: None }, end: Node { type: Variable { name: \"B\" }, "
            "term: <locked>, properties: [], uid_cache: None }, properties: [\"w\"], uid_cache: \"" +
                edge.uid() + "\" }");
}

// ---- getters through the Python objects -----------------------------------------------------

Raised getter_failure(PyObject* obj, const char* name) {
  // Expects the attribute read to fail with an error set, then takes that error so nothing stays
  // pending.
  Ref value = Ref::steal(PyObject_GetAttrString(obj, name));
  EXPECT_FALSE(value) << name;
  EXPECT_NE(PyErr_Occurred(), nullptr);
  return take_exception();
}

TEST(Getters, NodeTerm) {
  SharedTerm term = term_handle("a", A);
  // Dereferences the conversion result; the Python object shares the node's term handle.
  Ref obj = *py::node_to_python(node_of(A, term));
  {
    auto writer = term->write("put");
    Raised raised = getter_failure(obj.get(), "term");
    // Lock failures surface in Python as RuntimeError, carrying the same text as the C++ error.
    EXPECT_EQ(raised.type, PyExc_RuntimeError);
    EXPECT_EQ(raised.text, busy("get term"));
  }
  poison(*term);
  Raised raised = getter_failure(obj.get(), "term");
  EXPECT_EQ(raised.type, PyExc_RuntimeError);
  EXPECT_EQ(raised.text, poisoned("get term"));

  // str() goes through the node text path, so the poisoned lock fails it too, with the "node text"
  // message.
  Ref text = Ref::steal(PyObject_Str(obj.get()));
  EXPECT_FALSE(text);
  raised = take_exception();
  EXPECT_EQ(raised.type, PyExc_RuntimeError);
  EXPECT_EQ(raised.text, poisoned("node text"));
}

// An edge's parts are its own: its getters need no endpoint's term lock.
TEST(Getters, AnEdgeIsReadWhateverItsEndpointsTermLocks) {
  SharedTerm start_term = term_handle("a", A), end_term = term_handle("b", B);
  Node start = node_of(A, start_term), end = node_of(B, end_term);
  Ref obj = *py::edge_to_python(edge_of(start, end, map_of({{"w", 1}})));
  // The start term is held for writing and the end term is poisoned; every edge getter below must
  // still succeed.
  auto writer = start_term->write("put");
  poison(*end_term);
  for (const char* name : {"start", "end", "term", "properties"}) {
    Ref value = Ref::steal(PyObject_GetAttrString(obj.get(), name));
    EXPECT_TRUE(value) << name;
  }
  Ref got = Ref::steal(PyObject_GetAttrString(obj.get(), "end"));
  ASSERT_TRUE(got && py::is_node(got.get()));
  // Each read builds a new Python node, but it shares the original's term handle.
  EXPECT_NE(got.get(), end.object());  // Python gets an equal new object
  EXPECT_EQ(Node::from(got.get()).term(), end_term);
  Ref text = Ref::steal(PyObject_Str(obj.get()));
  ASSERT_TRUE(text);
  EXPECT_STREQ(PyUnicode_AsUTF8AndSize(text.get(), nullptr), "Edge(f: A -> B)");
}

// ---- the collector's view -------------------------------------------------------------------

int record_visit(PyObject* obj, void* arg) {
  // Records every object visited and returns 0 so that traversal continues.
  static_cast<std::vector<PyObject*>*>(arg)->push_back(obj);
  return 0;
}

std::vector<PyObject*> visits(PyObject* obj) {
  // Calls the type's tp_traverse slot directly; the order of `seen` is the order of the visits.
  auto traverse = reinterpret_cast<traverseproc>(PyType_GetSlot(Py_TYPE(obj), Py_tp_traverse));
  std::vector<PyObject*> seen;
  traverse(obj, record_visit, &seen);
  return seen;
}

void clear(PyObject* obj) {
  auto clear_slot = reinterpret_cast<inquiry>(PyType_GetSlot(Py_TYPE(obj), Py_tp_clear));
  // tp_clear returns 0 on success.
  EXPECT_EQ(clear_slot(obj), 0);
}

// The type comes first in each expected visit list, as the traversal visits it before the values.
PyObject* type_of(PyObject* obj) { return reinterpret_cast<PyObject*>(Py_TYPE(obj)); }

// Each reference the object holds is visited once; the clear lets go of the
// values (None stands in) and keeps the endpoints.
TEST(Collector, ANodeVisitsEveryValueItHolds) {
  Node node = node_of(A, nullptr, map_of({{"x", 5001}, {"y", 5002}}));
  PyObject* x = node.properties()[0].value.get();
  PyObject* y = node.properties()[1].value.get();
  // An extra reference keeps `x` alive once the node lets go of it.
  Ref keep = Ref::borrow(x);
  Py_ssize_t before = Py_REFCNT(x);
  EXPECT_EQ(visits(node.object()), (std::vector<PyObject*>{type_of(node.object()), x, y}));
  clear(node.object());
  // Clearing drops the node's reference, so the count falls by exactly one.
  EXPECT_EQ(Py_REFCNT(x), before - 1);
  // The cleared slots now hold None, and each is still visited.
  EXPECT_EQ(visits(node.object()), (std::vector<PyObject*>{type_of(node.object()), Py_None, Py_None}));
}

TEST(Collector, AnEdgeVisitsItsEndpointsAndItsValues) {
  Node start = node_of(A), end = node_of(B);
  Edge edge = edge_of(start, end, map_of({{"w", 5005}}));
  PyObject* w = edge.properties()[0].value.get();
  PyObject* self = edge.object();
  // Visit order: type, start, end, then the property values.
  EXPECT_EQ(visits(self), (std::vector<PyObject*>{type_of(self), start.object(), end.object(), w}));
  clear(self);
  // Clearing keeps the endpoints; only the value is replaced by None.
  EXPECT_EQ(visits(self), (std::vector<PyObject*>{type_of(self), start.object(), end.object(), Py_None}));

  Node loop_node = node_of(A);
  Edge loop = *Edge::create(Term::basic("g", Type::arrow(A, A)), loop_node, loop_node, std::nullopt);
  // Two references to one node: two visits, as the collector's counts need.
  EXPECT_EQ(visits(loop.object()),
            (std::vector<PyObject*>{type_of(loop.object()), loop_node.object(), loop_node.object()}));
}

Ref evaluated(const char* expression) {
  // The collection afterwards lets CPython untrack tuples whose items are all untracked, so the
  // tracking cases see the settled state.
  return run_python(("import gc\nresult = " + std::string(expression) + "\ngc.collect()").c_str());
}

// One property holding the value of the Python expression; none for null.
std::optional<PropertyMap> properties_of(const char* expression) {
  // A null expression means no properties at all, not an empty map.
  if (!expression) return std::nullopt;
  PropertyMap map;
  map.assign("v", evaluated(expression));
  return map;
}

// Whether the collector tracks the element's Python object.
bool tracked(const Node& node) { return PyObject_GC_IsTracked(node.object()) != 0; }
bool tracked(const Edge& edge) { return PyObject_GC_IsTracked(edge.object()) != 0; }

struct NodeTrackCase {
  const char* name;
  // For example "[1]" gives one list value and makes the node tracked.
  const char* value;  // Python expression of the one property value; null for none
  bool tracked;
  friend void PrintTo(const NodeTrackCase& c, std::ostream* os) { *os << c.name; }
};

class NodeTracking : public testing::TestWithParam<NodeTrackCase> {};

// A node is tracked only when a value may reach a tracked object.
TEST_P(NodeTracking, FollowsTheValues) {
  // Both the node and its copy must agree with the expected flag.
  Node node = node_of(A, nullptr, properties_of(GetParam().value));
  EXPECT_EQ(tracked(node), GetParam().tracked);
  EXPECT_EQ(tracked(node.copy()), GetParam().tracked);
}

// Ints, strings, None and the collected all-atom tuple leave a node untracked; lists, dicts, a
// tuple holding a list and instances make it tracked.
INSTANTIATE_TEST_SUITE_P(Values, NodeTracking,
                         testing::Values(NodeTrackCase{"None", nullptr, false},
                                         NodeTrackCase{"Text", "'text'", false},
                                         NodeTrackCase{"BigInt", "2**100", false},
                                         NodeTrackCase{"AnUntrackedTuple", "(1, 'x')", false},
                                         NodeTrackCase{"List", "[1]", true},
                                         NodeTrackCase{"Dict", "{'k': 1}", true},
                                         NodeTrackCase{"TupleHoldingAList", "([],)", true},
                                         NodeTrackCase{"Instance", "type('C', (), {})()", true}),
                         [](const testing::TestParamInfo<NodeTrackCase>& info) { return std::string(info.param.name); });

// The tuple must already be untracked for the AnUntrackedTuple case to mean anything.
TEST(NodeTracking, TheTupleCaseStartsUntracked) { EXPECT_FALSE(PyObject_GC_IsTracked(evaluated("(1, 'x')").get())); }

struct EdgeTrackCase {
  const char* name;
  // The expression for the start node's single value, and below for the end node's and the edge's;
  // null means no properties.
  const char* start;  // the one property value of each part, as above
  const char* end;
  const char* value;
  bool tracked;
  friend void PrintTo(const EdgeTrackCase& c, std::ostream* os) { *os << c.name; }
};

class EdgeTracking : public testing::TestWithParam<EdgeTrackCase> {};

// An edge is tracked when a value may be, or an endpoint is.
TEST_P(EdgeTracking, FollowsTheValuesAndTheEndpoints) {
  const EdgeTrackCase& c = GetParam();
  // Tracked if any part may reach a tracked object: for example "AtATrackedStart" holds only ints
  // on the edge, yet its start node holds a list.
  Edge edge = edge_of(node_of(A, nullptr, properties_of(c.start)), node_of(B, nullptr, properties_of(c.end)),
                      properties_of(c.value));
  EXPECT_EQ(tracked(edge), c.tracked);
}

INSTANTIATE_TEST_SUITE_P(Parts, EdgeTracking,
                         testing::Values(EdgeTrackCase{"Atoms", "1", nullptr, "'w'", false},
                                         EdgeTrackCase{"AtATrackedStart", "[]", "1", "1", true},
                                         EdgeTrackCase{"AtATrackedEnd", nullptr, "{}", nullptr, true},
                                         EdgeTrackCase{"HoldingAList", "1", "1", "[1]", true}),
                         [](const testing::TestParamInfo<EdgeTrackCase>& info) { return std::string(info.param.name); });

// A changed element is a new object, tracked by what it holds now.
TEST(Tracking, ChangesDecideAgain) {
  std::vector<PropertyEntry> atoms = property_entries_of(map_of({{"n", 1}}));
  std::vector<PropertyEntry> lists = property_entries_of(*properties_of("[]"));
  Node listed = node_of(A, nullptr, properties_of("[1]"));
  // The list is gone and only an int remains, so the new node is untracked.
  EXPECT_FALSE(tracked(listed.with_properties(atoms)));
  EXPECT_TRUE(tracked(node_of(A).with_properties(lists)));
  // Changing the term keeps the list values, so the new node stays tracked.
  EXPECT_TRUE(tracked(listed.with_term(term_handle("a", A))));

  Edge edge = edge_of(listed, node_of(B));
  EXPECT_TRUE(tracked(edge));
  // With untracked endpoints and no values, the moved edge is untracked.
  EXPECT_FALSE(tracked(edge.with_endpoints(node_of(A), node_of(B))));
  EXPECT_TRUE(tracked(edge.with_endpoints(node_of(A), node_of(B)).with_properties(lists)));
  // Values that are ints alone do not untrack it, since `listed` at the start is tracked.
  EXPECT_TRUE(tracked(edge.with_properties(atoms)));  // still at the tracked start
}

// ---- property text form ------------------------------------------------------------------------

TEST(PropertyText, ReprOfEachValueAndUnescapedNames) {
  // An empty map prints as "{}".
  EXPECT_EQ(property_map_to_string(PropertyMap{}), "{}");
  EXPECT_EQ(property_map_to_string(map_of({{"age", 3}})), "{'age': 3}");
  PropertyMap map;
  map.assign("name", Ref::steal(PyUnicode_FromString("Ann")));
  // Names are quoted but not escaped, so "it's" prints as 'it's'.
  map.assign("it's", Ref::borrow(Py_None));
  map.assign("list", run_python("result = [1, 'x']"));
  EXPECT_EQ(property_map_to_string(map), "{'name': 'Ann', 'it's': None, 'list': [1, 'x']}");
}

TEST(PropertyText, AFailingReprPrintsAsNoneAndLeavesNothingPending) {
  PropertyMap map;
  // A repr that raises prints as None; the next entry still prints normally.
  map.assign("bad", run_python("class Bad:\n  def __repr__(self): raise ValueError('no')\nresult = Bad()"));
  map.assign("ok", Ref::steal(PyLong_FromLong(1)));
  // This repr returns a lone surrogate, which cannot be encoded as UTF-8; it prints unquoted, with
  // replacement characters in the surrogate's place.
  map.assign("odd", run_python("class Odd:\n  def __repr__(self): return 'a\\udc80b'\nresult = Odd()"));
  EXPECT_EQ(property_map_to_string(map), "{'bad': None, 'ok': 1, 'odd': a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b}");
  // The failing repr's exception has been cleared.
  EXPECT_EQ(PyErr_Occurred(), nullptr);
}

}  // namespace
}  // namespace vantrel
