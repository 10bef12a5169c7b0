// The graph store on its own: the record and edge tables, insertion, removal,
// operations that change all or nothing, term propagation in its depth-first
// order, and the collector's view of the store.
#include <gtest/gtest.h>

#include "helpers.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/graph/export.hpp"
#include "vantrel/graph/store.hpp"

namespace vantrel {
namespace {

using namespace testing_helpers;

// ---- the record table -----------------------------------------------------------------

// An identifier whose table hash has `low` as its low 32 bits (so that ids
// with the same `low` share a home at every index size), told apart by `serial`.
ElementId id_with(std::uint32_t low, std::uint32_t serial) {
  ElementId id;
  // `low` goes in the first four bytes. Bytes 4 to 7 stay zero, so two ids with the same `low`
  // differ only outside the hashed low word.
  std::memcpy(id.bytes.data(), &low, sizeof low);
  // The serial sits at bytes 8 to 11, so ids in a colliding group stay distinct without changing
  // their home.
  std::memcpy(id.bytes.data() + 8, &serial, sizeof serial);
  id.bytes[12] = 1;  // never the all-zero id
  return id;
}

using Table = RecordTable<NodeRecord>;

// Every insertion here is preceded by `reserve_one`. Returns the slot the record was placed in.
std::uint32_t put(Table& table, const ElementId& id) {
  table.reserve_one();
  return table.insert(NodeRecord{id, Node()});
}

// The ids in the table's iteration order, which the tests expect to be insertion order.
std::vector<ElementId> listed(const Table& table) {
  std::vector<ElementId> out;
  for (const NodeRecord& record : table) out.push_back(record.id);
  return out;
}

// Every id in `live` is found at a slot holding it; every id in `gone` is not
// found; the listing is `live` in order.
void expect_table(const Table& table, const std::vector<ElementId>& live, const std::vector<ElementId>& gone) {
  // The size is checked first, so a count mismatch fails before the listing is compared.
  ASSERT_EQ(table.size(), live.size());
  ASSERT_EQ(listed(table), live);
  for (const ElementId& id : live) {
    // Each live id must resolve to a slot, and that slot must hold that very id, not just some
    // record.
    std::uint32_t slot = table.find(id);
    ASSERT_NE(slot, no_slot) << id.text();
    ASSERT_EQ(table.at(slot).id, id);
  }
  for (const ElementId& id : gone) ASSERT_EQ(table.find(id), no_slot) << id.text();
}

TEST(RecordTable, ListsInInsertionOrderAfterRemovalsAndSlotReuse) {
  Table table;
  std::vector<ElementId> ids;
  std::vector<std::uint32_t> slots;
  for (std::uint32_t i = 0; i < 6; ++i) {
    // Multiplying by 7919 spreads the six ids over different homes, so this test is about order
    // rather than collisions.
    ids.push_back(id_with(i * 7919, i));
    slots.push_back(put(table, ids.back()));
  }
  table.erase(slots[1]);
  table.erase(slots[3]);
  table.erase(slots[0]);  // the head
  table.erase(slots[5]);  // the tail
  // Three new ids are inserted after four removals. They must land in three of the four freed
  // slots.
  ElementId later[] = {id_with(1, 100), id_with(2, 101), id_with(3, 102)};
  std::vector<std::uint32_t> reused;
  for (const ElementId& id : later) reused.push_back(put(table, id));
  // Freed slots are taken before new ones.
  std::vector<std::uint32_t> freed = {slots[0], slots[1], slots[3], slots[5]};
  // Sorting and then finding no adjacent equal pair shows no slot was handed out twice.
  std::sort(reused.begin(), reused.end());
  EXPECT_EQ(std::adjacent_find(reused.begin(), reused.end()), reused.end());
  for (std::uint32_t slot : reused) EXPECT_NE(std::find(freed.begin(), freed.end(), slot), freed.end()) << slot;
  // The listing is the survivors 2 and 4, then the new ids in insertion order, even though those
  // ids sit in older slots. The removed ids stay unfindable although their slots are reused.
  expect_table(table, {ids[2], ids[4], later[0], later[1], later[2]}, {ids[0], ids[1], ids[3], ids[5]});
  EXPECT_EQ(table.begin()->id, ids[2]);
}

// Ids that share their home bucket (some at the index's last buckets, so that
// their run wraps to the front), removed in every order: the entries after a
// hole move back, and every probe still ends at its entry.
TEST(RecordTable, LookupsAfterRemovalsInEveryOrderOfCollidingIds) {
  // Three home groups: 0xFFFFFFFE and 0xFFFFFFFF at the index's last buckets, so their run wraps,
  // and 0 and 1 at the front. The wrapped run and the front entries therefore share probe paths.
  const ElementId ids[] = {id_with(0xFFFFFFFEu, 0), id_with(0xFFFFFFFFu, 1), id_with(0xFFFFFFFFu, 2),
                           id_with(0, 3),           id_with(0, 4),           id_with(1, 5)};
  std::vector<int> order(std::size(ids));
  std::iota(order.begin(), order.end(), 0);
  // `next_permutation` over the six indices visits all 720 removal orders, each starting from a
  // freshly filled table.
  do {
    Table table;
    for (const ElementId& id : ids) put(table, id);
    std::vector<ElementId> live(std::begin(ids), std::end(ids)), gone;
    for (int i : order) {
      table.erase(table.find(ids[i]));
      live.erase(std::find(live.begin(), live.end(), ids[i]));
      gone.push_back(ids[i]);
      // The whole table is checked after every single removal, not just at the end, so a broken
      // probe chain shows at the step that broke it.
      ASSERT_NO_FATAL_FAILURE(expect_table(table, live, gone)) << "erased up to " << i;
    }
  } while (std::next_permutation(order.begin(), order.end()));
}

// Many insertions and removals, a third of the ids in colliding groups, past
// the first chunk of slots and through several growths of the index.
TEST(RecordTable, ManyInsertionsAndRemovalsPastAChunk) {
  // The lows of the colliding groups. They cover both ends of the range, a wrap-around pair and
  // one with the high bit set.
  const std::uint32_t groups[] = {0, 1, 0xFFFFFFFFu, 0xFFFFFFFEu, 0x80000005u};
  // A fixed seed makes any failure repeat on every run.
  std::mt19937 random(20261216);
  Table table;
  std::vector<ElementId> live, gone;
  std::uint32_t serial = 0;
  auto insert = [&] {
    // Every third serial takes a group low, cycling through `groups` by serial. For example serial
    // 0 gets groups[0], 3 gets groups[3] and 6 gets groups[1], since 6 % 5 = 1. All other serials
    // take a random low.
    std::uint32_t low = serial % 3 == 0 ? groups[serial % std::size(groups)] : static_cast<std::uint32_t>(random());
    ElementId id = id_with(low, serial++);
    put(table, id);
    live.push_back(id);
  };
  auto erase = [&](std::size_t i) {
    std::uint32_t slot = table.find(live[i]);
    ASSERT_NE(slot, no_slot);
    EXPECT_EQ(table.erase(slot).id, live[i]);
    // Only the first 500 removed ids are kept for the "not found" checks, which bounds the cost of
    // each check.
    if (gone.size() < 500) gone.push_back(live[i]);
    live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
  };

  for (int i = 0; i < 1500; ++i) insert();
  // The address of the record in slot 0 is kept, so it can be compared after the growths that
  // follow.
  const NodeRecord* first = &table.at(0);
  ASSERT_NO_FATAL_FAILURE(expect_table(table, live, gone));
  for (int step = 0; step < 4000; ++step) {
    // Each step removes a random live id or inserts one, with even odds; an empty table always
    // inserts.
    if (random() % 2 && !live.empty()) {
      ASSERT_NO_FATAL_FAILURE(erase(random() % live.size()));
    } else {
      insert();
    }
    if (step % 250 == 0) {
      ASSERT_NO_FATAL_FAILURE(expect_table(table, live, gone));
    }
  }
  ASSERT_NO_FATAL_FAILURE(expect_table(table, live, gone));
  while (live.size() > 3) ASSERT_NO_FATAL_FAILURE(erase(random() % live.size()));
  for (int i = 0; i < 100; ++i) insert();
  ASSERT_NO_FATAL_FAILURE(expect_table(table, live, gone));
  // Slot 0's record is still at the same address after every growth and reuse.
  EXPECT_EQ(&table.at(0), first);  // records never move
}

TEST(RecordTable, SlotsPastTheFirstChunkKeepTheirRecordsInPlace) {
  Table table;
  std::vector<ElementId> ids;
  std::vector<const NodeRecord*> places;
  for (std::uint32_t i = 0; i < 2500; ++i) {
    // Multiplying by 2654435761 scatters the low words, so the 2500 ids spread over the index as
    // it grows.
    ids.push_back(id_with(i * 2654435761u, i));
    places.push_back(&table.at(put(table, ids.back())));
  }
  ASSERT_NO_FATAL_FAILURE(expect_table(table, ids, {}));
  // Each record is still at the address it had right after its own insertion, even after all later
  // insertions.
  for (std::size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(&table.at(table.find(ids[i])), places[i]) << i;
  std::vector<std::uint32_t> slots;
  for (const ElementId& id : ids) slots.push_back(table.find(id));
  std::sort(slots.begin(), slots.end());
  EXPECT_EQ(std::adjacent_find(slots.begin(), slots.end()), slots.end());
  // 2500 distinct slots, all below 2500, means the slots are exactly 0 to 2499 with no gaps.
  EXPECT_LT(slots.back(), 2500u);
}

// ---- the edge table -------------------------------------------------------------------

struct EdgeChains : ::testing::Test {
  // Edge records keyed by id, chained by the start and end node slots given to `add`.
  EdgeTable table;
  // Position n holds the id of edge number n, so records map back to their numbers.
  std::vector<ElementId> ids;  // by edge number

  // Edge number n from node slot s to node slot e.
  void add(std::uint32_t s, std::uint32_t e) {
    // The low word is the edge number times 40503, which spreads the ids. The serial is the edge
    // number.
    ElementId id = id_with(static_cast<std::uint32_t>(ids.size()) * 40503u, static_cast<std::uint32_t>(ids.size()));
    ids.push_back(id);
    // `reserve_one` is given both endpoint slots before each insert.
    table.reserve_one(s, e);
    table.insert(EdgeRecord{id, Edge(), 0, no_slot, no_slot, s, e});
  }
  void remove(int n) { table.erase(table.find(ids[static_cast<std::size_t>(n)])); }

  // The record's edge number, found by searching `ids`.
  int number(const EdgeRecord& record) const {
    return static_cast<int>(std::find(ids.begin(), ids.end(), record.id) - ids.begin());
  }
  std::vector<int> out(std::uint32_t node) const {
    std::vector<int> numbers;
    table.for_each_out(node, [&](const EdgeRecord& r) { numbers.push_back(number(r)); });
    return numbers;
  }
  std::vector<int> in(std::uint32_t node) const {
    std::vector<int> numbers;
    table.for_each_in(node, [&](const EdgeRecord& r) { numbers.push_back(number(r)); });
    return numbers;
  }
  // Incident edges as signed numbers: n outgoing, ~n incoming.
  std::vector<int> incident(std::uint32_t node) const {
    std::vector<int> numbers;
    table.for_each_incident(node, [&](const EdgeRecord& r, bool outgoing) {
      // Incoming edges are stored as `~n`, so they are negative. For example edge 0 incoming
      // appears as -1 and cannot be confused with edge 0 outgoing.
      numbers.push_back(outgoing ? number(r) : ~number(r));
    });
    return numbers;
  }
  std::vector<int> all() const {
    std::vector<int> numbers;
    table.for_each([&](const EdgeRecord& r) { numbers.push_back(number(r)); });
    return numbers;
  }
};

using V = std::vector<int>;

TEST_F(EdgeChains, OutAndInInInsertionOrderASelfLoopOnce) {
  add(0, 1);  // 0
  add(0, 2);  // 1
  add(1, 0);  // 2
  add(0, 0);  // 3
  add(2, 0);  // 4
  add(0, 1);  // 5
  EXPECT_EQ(out(0), (V{0, 1, 3, 5}));
  EXPECT_EQ(in(0), (V{2, 3, 4}));
  // Node 0's incident walk interleaves out and in edges in insertion order. The self-loop 3
  // appears once, as outgoing.
  EXPECT_EQ(incident(0), (V{0, 1, ~2, 3, ~4, 5}));
  // Node 1 has edge 0 in, edge 2 out and edge 5 in.
  EXPECT_EQ(incident(1), (V{~0, 2, ~5}));
  // Out edges of node 0 are 0, 1, 3 and 5. In edges are 2, 3 and 4, with the self-loop counted on
  // both sides.
  EXPECT_EQ(table.out_degree(0), 4u);
  EXPECT_EQ(table.in_degree(0), 3u);
  EXPECT_EQ(table.in_degree(1), 2u);
  // A node slot no edge has reached.
  EXPECT_EQ(out(7), V{});
  EXPECT_EQ(incident(7), V{});
  // A node slot beyond any chain gives empty walks and zero degrees rather than failing.
  EXPECT_EQ(table.out_degree(7), 0u);
}

TEST_F(EdgeChains, RemovalsAndReusedSlotsKeepTheChainsInOrder) {
  add(0, 1);  // 0
  add(0, 2);  // 1
  add(1, 0);  // 2
  add(0, 0);  // 3
  add(2, 0);  // 4
  add(0, 1);  // 5
  // Removal order is mixed: a middle edge, then the self-loop, then the first edge.
  remove(1);
  remove(3);
  remove(0);
  add(2, 0);  // 6, in a freed slot: older slots, newer edge
  add(0, 2);  // 7
  // The full listing is in insertion order. Edge 6 sits in an older freed slot yet comes after 5.
  EXPECT_EQ(all(), (V{2, 4, 5, 6, 7}));
  EXPECT_EQ(out(0), (V{5, 7}));
  EXPECT_EQ(in(0), (V{2, 4, 6}));
  // Node 0 keeps its in edges 2, 4 and 6 and its out edges 5 and 7, still interleaved by
  // insertion.
  EXPECT_EQ(incident(0), (V{~2, ~4, 5, ~6, 7}));
  EXPECT_EQ(out(2), (V{4, 6}));
  EXPECT_EQ(in(2), (V{7}));
  EXPECT_EQ(table.out_degree(0), 2u);
  EXPECT_EQ(table.in_degree(0), 3u);
  EXPECT_EQ(table.out_degree(2), 2u);
  EXPECT_EQ(table.in_degree(2), 1u);
  // Node 1 keeps only edge 5 coming in.
  EXPECT_EQ(table.in_degree(1), 1u);
  // Removing the rest leaves every chain and degree empty for nodes 0 to 2.
  for (int n : {2, 4, 5, 6, 7}) remove(n);
  for (std::uint32_t node : {0u, 1u, 2u}) {
    EXPECT_EQ(incident(node), V{});
    EXPECT_EQ(table.out_degree(node) + table.in_degree(node), 0u);
  }
  add(1, 1);  // 8: the chains work again from empty
  EXPECT_EQ(incident(1), V{8});
  EXPECT_EQ(in(1), V{8});
}

// ---- the graph ------------------------------------------------------------------------

TypePtr var(const std::string& name) { return Type::variable(name); }
TypePtr arrow(TypePtr l, TypePtr r) { return Type::arrow(std::move(l), std::move(r)); }
TermPtr basic(const std::string& name, TypePtr type) { return Term::basic(name, std::move(type)); }

// Like `plain` in the path tests, but with optional properties as well.
Node node(TypePtr type, TermPtr term = nullptr, std::optional<PropertyMap> properties = std::nullopt) {
  SharedTerm handle = term ? share_term(std::move(term)) : nullptr;
  return *Node::create(std::move(type), std::move(handle), std::move(properties));
}

// The identifier a node of this type is stored under.
ElementId id_of(const TypePtr& type) { return node_id_of(*type); }

PropertyMap one(const char* name, py::Ref value) {
  PropertyMap map;
  map.assign(name, std::move(value));
  return map;
}

// The start of the refusal message. The operation's label follows it in parentheses.
const std::string refused = "Failed to acquire write lock: 'lock already held by an operation in progress' ";

struct Fixture : ::testing::Test {
  TypePtr A = var("A"), B = var("B"), C = var("C");
  Graph graph{ConstantsMap{}};

  void add(const Node& n) {
    auto added = graph.add_node(n);
    ASSERT_TRUE(added) << error_text(added.error());
  }

  // Adds an edge whose term `name` has the type start type -> end type, with no properties. The
  // result is returned, so callers can check refusals.
  Result<Edge> link(const char* name, const Node& s, const Node& e) {
    return graph.add_edge(basic(name, arrow(s.type(), e.type())), s, e, std::nullopt);
  }

  // The text of the stored node's term, or "-".
  std::string term_of(const TypePtr& type) {
    Node stored = graph.stored_node(id_of(type));
    // "absent" means no stored node, while "-" means a stored node without a term.
    if (!stored) return "absent";
    if (!stored.term()) return "-";
    // Reads the term under its own read lock, labelled "test".
    return (*stored.term()->read("test").value())->text();
  }

  std::vector<std::string> edge_terms() {
    std::vector<std::string> out;
    // Holds the edge table's read lock while listing terms in table order.
    auto table = graph.edges().read("test");
    for (const EdgeRecord& record : **table) out.push_back(record.edge.term()->text());
    return out;
  }

  // Every stored object, nodes then edges, in order: operations make new
  // objects for whatever they change.
  std::vector<PyObject*> objects() {
    std::vector<PyObject*> out;
    // Reads both tables without taking their locks, so it also works while a test holds them. The
    // objects are compared by pointer.
    graph.nodes().unguarded().for_each([&](const NodeRecord& r) { out.push_back(r.node.object()); });
    graph.edges().unguarded().for_each([&](const EdgeRecord& r) { out.push_back(r.edge.object()); });
    return out;
  }
};

// A node of a type variable is found by the variable's name as by its type,
// under the same identifier, with no type made for it.
TEST_F(Fixture, ANodeToReuseIsFoundByItsTypeVariablesName) {
  // The names include one longer than an identifier's hex text. Lookup by name must still give the
  // same id as lookup by type.
  for (const char* name : {"A", "T_1", "a much longer name than sixty-four bytes of hex digits would hold"})
    EXPECT_EQ(node_id_of_variable(name), id_of(var(name))) << name;
  add(node(A));
  auto by_name = graph.node_to_reuse(std::string_view("A"));
  auto by_type = graph.node_to_reuse(*A);
  ASSERT_TRUE(by_name && by_type);
  EXPECT_TRUE(*by_name == *by_type);
  // An absent node is a success holding an empty value, not an error.
  auto absent = graph.node_to_reuse(std::string_view("B"));
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  // An arrow type has no stored node here either.
  EXPECT_FALSE(*graph.node_to_reuse(*arrow(A, A)));
}

TEST_F(Fixture, DuplicatesAndMissingEndpoints) {
  add(node(A));
  auto again = graph.add_node(node(A));
  ASSERT_FALSE(again);
  // The duplicate error shows both the existing node and the new one.
  EXPECT_EQ(error_text(again.error()),
            "Node already exists in the graph: 'Tried to add a node with a type that already exists.'\n"
            "Existing: 'Node(A)'\nNew: 'Node(A)'");
  auto missing = link("f", node(B), node(C));  // both missing: the start is named
  ASSERT_FALSE(missing);
  EXPECT_EQ(error_text(missing.error()), "Node not found: " + node(B).uid() + " (add edge)");
  add(node(B));
  // Linking succeeds only after `B` is added.
  ASSERT_TRUE(link("f", node(A), node(B)));
  auto twice = link("f", node(A), node(B));
  ASSERT_FALSE(twice);
  // The same edge a second time is refused, and only one `f` stays stored.
  EXPECT_TRUE(std::holds_alternative<err::EdgeAlreadyExists>(twice.error()));
  EXPECT_EQ(edge_terms(), std::vector<std::string>{"f"});
}

TEST_F(Fixture, RemovingANodeTakesItsEdgesInBothDirections) {
  for (auto t : {A, B, C}) add(node(t));
  std::vector<ElementId> expected;
  // Collects, in creation order, the ids of edges that touch `B`. These are the ones removing `B`
  // must take.
  auto linked = [&](const char* name, const Node& s, const Node& e, bool at_b) {
    auto edge = link(name, s, e);
    ASSERT_TRUE(edge);
    if (at_b) expected.push_back(edge->id());
  };
  linked("f", node(A), node(B), true);
  linked("k", node(A), node(C), false);
  linked("g", node(B), node(C), true);
  // `h` is a self-loop at `B`. It must appear once in `removed`.
  linked("h", node(B), node(B), true);
  linked("j", node(C), node(B), true);
  std::vector<ElementId> removed;
  // `removed` receives the ids of the edges taken along with the node.
  ASSERT_TRUE(graph.remove_node(node(B).id(), &removed));
  EXPECT_EQ(removed, expected);  // in insertion order, the self-loop once
  EXPECT_EQ(edge_terms(), std::vector<std::string>{"k"});
  {
    auto nodes = graph.nodes().read("test");
    auto edges = graph.edges().read("test");
    // `A` keeps only `k` going out. `C` keeps `k` coming in and loses its out edge `j`.
    EXPECT_EQ((*edges)->out_degree((*nodes)->find(node(A).id())), 1u);
    EXPECT_EQ((*edges)->in_degree((*nodes)->find(node(C).id())), 1u);
    EXPECT_EQ((*edges)->out_degree((*nodes)->find(node(C).id())), 0u);
  }
  auto gone = graph.remove_node(node(B).id());
  ASSERT_FALSE(gone);
  // A second removal of `B` fails with a node-not-found error labelled "node deletion".
  EXPECT_EQ(error_text(gone.error()), "Node not found: " + node(B).uid() + " (node deletion)");
  auto no_edge = graph.remove_edge(ElementId{});
  ASSERT_FALSE(no_edge);
  EXPECT_EQ(error_text(no_edge.error()), "Edge not found: " + std::string(64, '0') + " (edge deletion)");
}

struct Refusal {
  const char* name;
  bool hold_nodes, hold_edges;  // held for reading, as a match holds them
  // The operation under test, run once while tables are held and once after they are released.
  std::function<Result<void>(Fixture&)> operation;
  const char* label;  // of the refused lock
  // Lets the test framework name each case by `name` in its output.
  friend void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }
};

// Sets `w` = 9 on node `A`, or on edge `e : A -> B`, whose id comes from the edge's term. Merging
// is chosen, not overwriting.
Result<void> set_w(Fixture& f, bool node_side) {
  PropertyMap map = one("w", py::Ref::steal(PyLong_FromLong(9)));
  if (node_side) return f.graph.set_node_properties(id_of(f.A), map, false, "set node");
  TermPtr e = basic("e", arrow(f.A, f.B));
  return f.graph.set_edge_properties(edge_id_of(*e), map, false, "set edge");
}

class RefusedChanges : public Fixture, public ::testing::WithParamInterface<Refusal> {};

// An operation refused by a table in use, even after it took the other one,
// changes nothing, leaves both tables usable, and goes through once they are free.
TEST_P(RefusedChanges, ChangeNothing) {
  const Refusal& r = GetParam();
  // Node `A` has term `a` and `w` = 1. Edge `e` and self-loop `l` start at `A`, so changes to `A`
  // would touch edge objects too.
  add(node(A, basic("a", A), one("w", py::Ref::steal(PyLong_FromLong(1)))));
  add(node(B));
  ASSERT_TRUE(link("e", node(A), node(B)));
  ASSERT_TRUE(link("l", node(A), node(A)));
  std::vector<PyObject*> before = objects();
  {
    // Optional guards let each case hold just the tables it names. Both are released at the end of
    // the block.
    std::optional<RwLock<NodeTable>::ReadGuard> nodes;
    std::optional<RwLock<EdgeTable>::ReadGuard> edges;
    if (r.hold_nodes) nodes.emplace(*graph.nodes().read("match"));
    if (r.hold_edges) edges.emplace(*graph.edges().read("match"));
    auto done = r.operation(*this);
    ASSERT_FALSE(done);
    // The label names the step that was refused. When only the edge table is held, `remove_node`
    // is refused at "remove edge", after it has already taken the node table.
    EXPECT_EQ(error_text(done.error()), refused + "(" + r.label + ")");
    // No stored object was replaced, so whatever an operation did before the refusal was undone or
    // never published.
    EXPECT_EQ(objects(), before);
  }
  // After the refusal, neither lock is broken and neither is still held.
  EXPECT_FALSE(graph.nodes().poisoned() || graph.edges().poisoned());
  EXPECT_FALSE(graph.nodes().held() || graph.edges().held());
  auto again = r.operation(*this);
  EXPECT_TRUE(again) << error_text(again.error());
  // Once the tables are free, the same operation succeeds and replaces at least one stored object.
  EXPECT_NE(objects(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, RefusedChanges,
    testing::Values(
        Refusal{"AddNode", true, false, [](Fixture& f) { return f.graph.add_node(node(f.C)); }, "add node"},
        Refusal{"AddEdge", true, true,
                [](Fixture& f) -> Result<void> {
                  // Only success or failure matters here, so the new edge is dropped.
                  VT_TRY(auto edge, f.link("g", node(f.B), node(f.A)));
                  return {};
                },
                "add edge"},
        Refusal{"RemoveNodeAfterTakingTheNodes", false, true,
                [](Fixture& f) { return f.graph.remove_node(id_of(f.A)); }, "remove edge"},
        Refusal{"RemoveNode", true, true, [](Fixture& f) { return f.graph.remove_node(id_of(f.A)); }, "remove node"},
        Refusal{"RemoveEdge", false, true,
                [](Fixture& f) { return f.graph.remove_edge(edge_id_of(*basic("e", arrow(f.A, f.B)))); },
                "remove edge"},
        Refusal{"SetNodeTerm", false, true,
                [](Fixture& f) { return f.graph.set_node_term(id_of(f.A), basic("a2", f.A)); }, "set node term"},
        Refusal{"SetNodeProperties", false, true, [](Fixture& f) { return set_w(f, true); }, "set node"},
        Refusal{"SetEdgeProperties", false, true, [](Fixture& f) { return set_w(f, false); }, "set edge"}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

struct Rewrite {
  const char* name;
  std::function<Result<void>(Fixture&)> operation;
  friend void PrintTo(const Rewrite& r, std::ostream* os) { *os << r.name; }
};

class NodeRewrites : public Fixture, public ::testing::WithParamInterface<Rewrite> {};

// A node's new object replaces the old one at every stored edge that starts or
// ends at it; the other edges stay as they were, and the old object is released.
TEST_P(NodeRewrites, TheEdgesAtTheNodeHoldTheNewNode) {
  add(node(A, basic("a", A)));
  add(node(B));
  ASSERT_TRUE(link("f", node(A), node(B)));
  // `A` gets four incident edges: `f` out, `l` out and in, and `g` in. `k` touches only `B`.
  ASSERT_TRUE(link("l", node(A), node(A)));
  ASSERT_TRUE(link("g", node(B), node(A)));
  ASSERT_TRUE(link("k", node(B), node(B)));
  auto edge = [&](const char* name, const TypePtr& s, const TypePtr& e) {
    return graph.stored_edge(edge_id_of(*basic(name, arrow(s, e))));
  };
  // Our own reference keeps the old object alive after it is replaced, so its count can be read.
  py::Ref old = py::Ref::borrow(graph.stored_node(id_of(A)).object());
  PyObject* b = graph.stored_node(id_of(B)).object();
  PyObject* k = edge("k", B, B).object();
  release_put_off();
  // 6 references: ours, the table's, `f`'s start, `l`'s start and end, and `g`'s end.
  EXPECT_EQ(Py_REFCNT(old.get()), 1 + 1 + 1 + 2 + 1);  // ours, the table's, f, l twice, g

  auto done = GetParam().operation(*this);
  ASSERT_TRUE(done) << error_text(done.error());
  PyObject* fresh = graph.stored_node(id_of(A)).object();
  ASSERT_NE(fresh, old.get());
  // The new object is at `f`'s start, at both ends of `l` and at `g`'s end. `B` and edge `k` keep
  // their objects.
  EXPECT_EQ(edge("f", A, B).start_object(), fresh);
  EXPECT_EQ(edge("f", A, B).end_object(), b);
  EXPECT_EQ(edge("l", A, A).start_object(), fresh);
  EXPECT_EQ(edge("l", A, A).end_object(), fresh);
  EXPECT_EQ(edge("g", B, A).start_object(), b);
  EXPECT_EQ(edge("g", B, A).end_object(), fresh);
  EXPECT_EQ(edge("k", B, B).object(), k);
  release_put_off();
  // Only our reference is left: the table and every edge have let go of the old object.
  EXPECT_EQ(Py_REFCNT(old.get()), 1);
  // Rewriting `A` keeps the edges' order in the table.
  EXPECT_EQ(edge_terms(), (std::vector<std::string>{"f", "l", "g", "k"}));
  auto nodes = graph.nodes().read("test");
  auto edges = graph.edges().read("test");
  std::vector<std::string> incident;
  (*edges)->for_each_incident((*nodes)->find(id_of(A)), [&](const EdgeRecord& r, bool) {
    incident.push_back(r.edge.term()->text());
  });
  // The walk from `A` still lists `f`, `l` once, and `g`.
  EXPECT_EQ(incident, (std::vector<std::string>{"f", "l", "g"}));
}

INSTANTIATE_TEST_SUITE_P(
    Operations, NodeRewrites,
    testing::Values(Rewrite{"SetNodeProperties",
                            [](Fixture& f) {
                              return f.graph.set_node_properties(
                                  id_of(f.A), one("w", py::Ref::steal(PyLong_FromLong(2))), true, "set");
                            }},
                    Rewrite{"SetNodeTerm", [](Fixture& f) { return f.graph.set_node_term(id_of(f.A), basic("a2", f.A)); }}),
    [](const testing::TestParamInfo<Rewrite>& info) { return std::string(info.param.name); });

// A term given through a shared term handle (a query's put) is written there
// only once the store takes it: a refused or failed change leaves the handle
// as it was, and a reader of the handle elsewhere is no hold on it.
TEST_F(Fixture, ATermGivenThroughAHandleIsWrittenOnlyWhenTheStoreTakesIt) {
  add(node(A, basic("a", A)));
  add(node(B));
  ASSERT_TRUE(link("e", node(A), node(B)));
  // The stored node's own term handle. It is handed back in below as the handle a query's put
  // would write.
  SharedTerm handle = graph.stored_node(id_of(A)).term();
  auto shown = [&] { return (**handle->read("test"))->text(); };
  {
    auto edges = graph.edges().read("match");
    // The change is refused while the edge table is held, and the handle still shows `a`.
    auto refused = graph.set_node_term(id_of(A), basic("a2", A), handle.get());
    ASSERT_FALSE(refused);
    EXPECT_EQ(error_text(refused.error()),
              "Failed to acquire write lock: 'lock already held by an operation in progress' (set node term)");
  }
  {
    // Read where it is held across other work (a propagation holds its node's term).
    auto reader = handle->read("update node terms");
    // Reading the handle under the "update node terms" label makes the change fail at "execute
    // put" rather than at the tables.
    auto refused = graph.set_node_term(id_of(A), basic("a2", A), handle.get());
    ASSERT_FALSE(refused);
    EXPECT_EQ(error_text(refused.error()),
              "Failed to acquire write lock: 'lock already held by an operation in progress' (execute put)");
  }
  auto missing = graph.set_node_term(id_of(C), basic("c", C), handle.get());
  ASSERT_FALSE(missing);
  EXPECT_EQ(error_text(missing.error()), "Node not found: " + node(C).uid() + " (set node term)");
  // After three failures, the handle, the stored node's term and the edge's start object are all
  // as before.
  EXPECT_EQ(shown(), "a");
  EXPECT_EQ(graph.stored_node(id_of(A)).term(), handle);
  EXPECT_EQ(graph.stored_edge(edge_id_of(*basic("e", arrow(A, B)))).start_object(), graph.stored_node(id_of(A)).object());

  // The store takes the change, and only now is `a2` written through the handle.
  ASSERT_TRUE(graph.set_node_term(id_of(A), basic("a2", A), handle.get()));
  EXPECT_EQ(shown(), "a2");
  const SharedTerm& stored = graph.stored_node(id_of(A)).term();
  EXPECT_NE(stored, handle);  // the stored node has a handle of its own from now on
  EXPECT_EQ((**stored->read("test"))->text(), "a2");
  // Nothing is left held: not the handle, and not either table.
  EXPECT_FALSE(handle->held() || graph.nodes().held() || graph.edges().held());
}

TEST_F(Fixture, SetPropertiesMergesOrOverwrites) {
  PropertyMap first;
  first.assign("x", py::Ref::steal(PyLong_FromLong(1)));
  first.assign("y", py::Ref::steal(PyLong_FromLong(2)));
  add(node(A, nullptr, std::move(first)));
  auto names = [&] {
    std::string out;
    for (const PropertyEntry& entry : graph.stored_node(id_of(A)).properties())
      out += std::string(entry.name.text()) + "=" + std::to_string(PyLong_AsLong(entry.value.get())) + " ";
    return out;
  };
  PropertyMap more;
  more.assign("z", py::Ref::steal(PyLong_FromLong(3)));
  more.assign("x", py::Ref::steal(PyLong_FromLong(4)));
  // Merging overwrites `x` with 4, keeps `y` and appends `z`. Existing names keep their places.
  ASSERT_TRUE(graph.set_node_properties(id_of(A), more, false, "set"));
  EXPECT_EQ(names(), "x=4 y=2 z=3 ");
  // Overwriting replaces the whole map, leaving only `y` = 5.
  ASSERT_TRUE(graph.set_node_properties(id_of(A), one("y", py::Ref::steal(PyLong_FromLong(5))), true, "set"));
  EXPECT_EQ(names(), "y=5 ");
  auto missing = graph.set_node_properties(id_of(B), more, false, "set");
  ASSERT_FALSE(missing);
  // The error names the missing node under the "execute set node" label, not the "set" passed in.
  EXPECT_EQ(error_text(missing.error()), "Node not found: " + node(B).uid() + " (execute set node)");
}

TEST_F(Fixture, ForwardAndBackwardTermsOnInsertion) {
  TermPtr a = basic("a", A);
  add(node(A, a));
  add(node(B));
  ASSERT_TRUE(link("f", node(A), node(B, basic("b", B))));  // an end value with a term: nothing flows
  EXPECT_EQ(term_of(B), "-");
  // `B` stored with no term takes `(g a)`: the edge's term applied to the start node's term `a`.
  ASSERT_TRUE(link("g", node(A), node(B)));
  EXPECT_EQ(term_of(B), "(g a)");

  Graph other{ConstantsMap{}};
  TermPtr f = basic("f", arrow(A, B));
  // This time the end node `B` holds `(f a)`, the application of `f` to `a`.
  ASSERT_TRUE(other.add_node(node(B, *Term::apply(f, a))));
  ASSERT_TRUE(other.add_node(node(A)));
  ASSERT_TRUE(other.add_edge(basic("g", arrow(A, B)), node(A), node(B), std::nullopt));
  ASSERT_TRUE(other.add_edge(f, node(A), node(B), std::nullopt));
  Node stored = other.stored_node(id_of(A));
  ASSERT_TRUE(stored && stored.term());
  // After edge `f` is added, `A` reads back as `a`, the argument of `B`'s term under that edge.
  EXPECT_EQ((*stored.term()->read("t").value())->text(), "a");
}

TEST_F(Fixture, PropagationOrderFollowsTheEdgeMap) {
  for (auto t : {A, B, C}) add(node(t));
  ASSERT_TRUE(link("f", node(A), node(B)));
  ASSERT_TRUE(link("g", node(A), node(B)));
  ASSERT_TRUE(link("h", node(B), node(C)));
  // Depth-first in edge order: `f` gives `B` the term `(f a)`, which flows on through `h` to `C`
  // before `g` overwrites `B` with `(g a)`.
  ASSERT_TRUE(graph.set_node_term(id_of(A), basic("a", A)));
  EXPECT_EQ(term_of(B), "(g a)");      // the later edge's term stays
  EXPECT_EQ(term_of(C), "(h (f a))");  // only the earlier one's flowed on
}

TEST_F(Fixture, SelfLoopReplacesTheTermOnce) {
  add(node(A));
  ASSERT_TRUE(link("e", node(A), node(A)));
  // Setting `a` flows once around the self-loop, giving `(e a)` and no further applications.
  ASSERT_TRUE(graph.set_node_term(id_of(A), basic("a", A)));
  EXPECT_EQ(term_of(A), "(e a)");
}

TEST_F(Fixture, AFunctionNodeBecomesAnEdge) {
  TypePtr AB = arrow(A, B);
  // A node of arrow type with a term is stored and also becomes edge `f` from `A` to `B`. Both end
  // nodes are stored without terms.
  ASSERT_TRUE(graph.add_node(node(AB, basic("f", AB))));
  EXPECT_EQ(term_of(A), "-");
  EXPECT_EQ(term_of(B), "-");
  EXPECT_EQ(edge_terms(), std::vector<std::string>{"f"});
  // Removing the arrow node leaves its edge in place, so adding the node again hits the existing
  // edge.
  ASSERT_TRUE(graph.remove_node(id_of(AB)));
  auto again = graph.add_node(node(AB, basic("f", AB)));
  ASSERT_FALSE(again);  // the node is stored, its edge was already there
  EXPECT_TRUE(std::holds_alternative<err::EdgeAlreadyExists>(again.error()));
  EXPECT_EQ(term_of(AB), "f");
}

TEST_F(Fixture, ALongChainPropagatesWithoutRecursion) {
  // A chain of 100000 nodes `A0` to `A99999`, linked by edges `f0` to `f99998`.
  constexpr int length = 100000;
  std::vector<TypePtr> types;
  for (int i = 0; i < length; ++i) types.push_back(var("A" + std::to_string(i)));
  for (const TypePtr& t : types) add(node(t));
  for (int i = 0; i + 1 < length; ++i)
    ASSERT_TRUE(graph.add_edge(basic("f" + std::to_string(i), arrow(types[i], types[i + 1])), node(types[i]),
                               node(types[i + 1]), std::nullopt));
  // Run in a thread with a small stack: a recursive walk would overflow it.
  bool ok = false;
  // Setting `a` on `A0` must flow down the whole chain inside the small-stack thread.
  run_python_with_small_stack([&] { ok = graph.set_node_term(id_of(types[0]), basic("a", types[0])).has_value(); });
  ASSERT_TRUE(ok);
  std::string text = term_of(types[length - 1]);
  // The last node holds `f99998` applied to `f99997` and so on down to `f0` applied to `a`.
  EXPECT_TRUE(text.starts_with("(f99998 (f99997 "));
}

TEST_F(Fixture, RemovalKeepsTheOrderOfTheRest) {
  std::vector<TypePtr> types;
  for (int i = 0; i < 20; ++i) types.push_back(var("T" + std::to_string(i)));
  for (const TypePtr& t : types) add(node(t));
  // Removes `T0`, `T3` and so on up to `T18`: seven nodes, leaving thirteen.
  for (int i = 0; i < 20; i += 3) ASSERT_TRUE(graph.remove_node(id_of(types[i])));
  add(node(var("U")));  // in a freed slot, listed last
  std::vector<std::string> names;
  auto table = graph.nodes().read("test");
  for (const NodeRecord& record : **table) names.push_back(record.node.type()->text());
  std::vector<std::string> expected;
  for (int i = 0; i < 20; ++i)
    if (i % 3) expected.push_back("T" + std::to_string(i));
  expected.push_back("U");
  // The survivors keep their order, followed by `U`.
  EXPECT_EQ(names, expected);
}

// ---- the collector --------------------------------------------------------------------

int record_visit(PyObject* obj, void* arg) {
  // Records each visited object. Returning 0 lets the traversal go on.
  static_cast<std::vector<PyObject*>*>(arg)->push_back(obj);
  return 0;
}

// Only what the collector tracks is visited: elements that hold nothing but
// strings and numbers cost it nothing.
TEST_F(Fixture, TheCollectorVisitsTheTrackedElementsOnly) {
  // `A` holds a list, which the collector tracks. `B` holds only an int.
  add(node(A, nullptr, one("l", py::Ref::steal(PyList_New(0)))));
  add(node(B, nullptr, one("n", py::Ref::steal(PyLong_FromLong(1)))));
  ASSERT_TRUE(link("f", node(A), node(B)));
  ASSERT_TRUE(link("k", node(B), node(B)));
  std::vector<PyObject*> seen;
  EXPECT_EQ(graph.traverse(record_visit, &seen), 0);
  PyObject* f = graph.stored_edge(edge_id_of(*basic("f", arrow(A, B)))).object();
  // Only `A`'s object and edge `f` from `A` are seen, in that order. `B` and self-loop `k`,
  // holding only untracked values, are not visited.
  EXPECT_EQ(seen, (std::vector<PyObject*>{graph.stored_node(id_of(A)).object(), f}));
}

TEST_F(Fixture, TheCollectorClearsOnlyAStoreNotInUse) {
  add(node(A));
  add(node(B));
  ASSERT_TRUE(link("f", node(A), node(B)));
  py::Ref a = py::Ref::borrow(graph.stored_node(id_of(A)).object());
  {
    // While the gate is entered, clearing is refused.
    auto pass = graph.gate().enter("test");
    EXPECT_FALSE(graph.clear_for_collector());
  }
  {
    auto reading = graph.edges().read("test");
    // A read guard on the edge table also refuses clearing, and all three objects stay.
    EXPECT_FALSE(graph.clear_for_collector());
  }
  EXPECT_EQ(objects().size(), 3u);
  // 3 references: ours, the table's, and `f`'s start.
  EXPECT_EQ(Py_REFCNT(a.get()), 1 + 1 + 1);  // ours, the table's, f's
  // With nothing in use, clearing empties both tables.
  EXPECT_TRUE(graph.clear_for_collector());
  EXPECT_EQ(objects(), std::vector<PyObject*>{});
  release_put_off();
  EXPECT_EQ(Py_REFCNT(a.get()), 1);
  // The cleared store still accepts new nodes.
  add(node(A));  // still usable
  EXPECT_EQ(objects().size(), 1u);
}

TEST(Json, EscapesOnlyQuotesBackslashesAndControlCharacters) {
  nlohmann::ordered_json document{{"label", std::string("q\"b\\n\nt\tr\rf\fb\bz") + '\0' + "\x01\x1f/\x7f\u00e9\u2028"}};
  // Quotes, backslashes and control characters up to 0x1f are escaped. `/`, DEL, `é` and U+2028
  // are written raw.
  EXPECT_EQ(write_json(document, "test").value(),
            "{\"label\":\"q\\\"b\\\\n\\nt\\tr\\rf\\fb\\bz\\u0000\\u0001\\u001f/\x7f\u00e9\u2028\"}");
  // A lone 0xff byte is not valid UTF-8, so writing fails with a serialisation error that ends in
  // the given label.
  nlohmann::ordered_json broken{{"label", std::string("\xff")}};
  auto failed = write_json(broken, "to force graph json");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(error_text(failed.error()).starts_with("Serialization Error: '"));
  EXPECT_TRUE(error_text(failed.error()).ends_with("' (to force graph json)"));
}

}  // namespace
}  // namespace vantrel
