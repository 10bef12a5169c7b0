// The graph store on its own: insertion, removal, the indexes beside the edge
// map, and term propagation in its depth-first order.
#include <gtest/gtest.h>

#include "helpers.hpp"

#include <string>
#include <vector>

#include "vantrel/graph/export.hpp"
#include "vantrel/graph/store.hpp"

namespace vantrel {
namespace {

using namespace testing_helpers;

TypePtr var(const char* name) { return Type::variable(name); }
TypePtr arrow(TypePtr l, TypePtr r) { return Type::arrow(std::move(l), std::move(r)); }
TermPtr basic(const char* name, TypePtr type) { return Term::basic(name, std::move(type)); }

Node node(TypePtr type, TermPtr term = nullptr) {
  SharedTerm handle = term ? std::make_shared<RwLock<TermPtr>>(std::move(term)) : nullptr;
  return *Node::create(std::move(type), std::move(handle), std::nullopt);
}

struct Fixture : ::testing::Test {
  TypePtr A = var("A"), B = var("B"), C = var("C");
  Graph graph{ConstantsMap{}};

  void add(const Node& n) { ASSERT_TRUE(graph.add_node(n)) << error_text(graph.add_node(n).error()); }

  Result<Edge> link(const char* name, const Node& s, const Node& e) {
    TypePtr t = arrow(s.type, e.type);
    return graph.add_edge(basic(name, t), s, e, nullptr);
  }

  // The text of the stored node's term, or "-".
  std::string term_of(const TypePtr& type) {
    Node probe = node(type);
    auto table = graph.nodes().read("test");
    const StoredNode* stored = table.value()->find(probe.uid());
    if (!stored) return "absent";
    auto n = stored->node->read("test");
    if (!n.value()->term) return "-";
    return (*n.value()->term->read("test").value())->text();
  }

  std::vector<std::string> edge_terms() {
    std::vector<std::string> out;
    auto table = graph.edges().read("test");
    for (const auto& entry : **table) out.push_back((*entry.value->edge->read("test"))->term->text());
    return out;
  }
};

TEST_F(Fixture, DuplicatesAndMissingEndpoints) {
  add(node(A));
  auto again = graph.add_node(node(A));
  ASSERT_FALSE(again);
  EXPECT_TRUE(error_text(again.error()).starts_with(
      "Node already exists in the graph: 'Tried to add a node with a type that already exists.'\nExisting: 'Node(A)'"));
  auto missing = link("f", node(B), node(C));  // both missing: the start is named
  ASSERT_FALSE(missing);
  EXPECT_EQ(error_text(missing.error()), "Node not found: " + std::string(node(B).uid()) + " (add edge)");
  add(node(B));
  ASSERT_TRUE(link("f", node(A), node(B)));
  auto twice = link("f", node(A), node(B));
  ASSERT_FALSE(twice);
  EXPECT_TRUE(std::holds_alternative<err::EdgeAlreadyExists>(twice.error()));
  EXPECT_EQ(edge_terms(), std::vector<std::string>{"f"});
}

TEST_F(Fixture, RemovingANodeTakesEveryEdgeAtIt) {
  for (auto t : {A, B, C}) add(node(t));
  ASSERT_TRUE(link("f", node(A), node(B)));
  ASSERT_TRUE(link("g", node(B), node(C)));
  ASSERT_TRUE(link("h", node(B), node(B)));
  ASSERT_TRUE(link("k", node(A), node(C)));
  ASSERT_TRUE(graph.remove_node(node(B).uid()));
  EXPECT_EQ(edge_terms(), std::vector<std::string>{"k"});
  {
    auto table = graph.edges().read("test");
    EXPECT_EQ(table.value()->out_degree(node(B).uid()), 0u);
    EXPECT_EQ(table.value()->in_degree(node(B).uid()), 0u);
    EXPECT_EQ(table.value()->out_degree(node(A).uid()), 1u);
    EXPECT_EQ(table.value()->in_degree(node(C).uid()), 1u);
  }
  auto gone = graph.remove_node(node(B).uid());
  EXPECT_EQ(error_text(gone.error()), "Node not found: " + std::string(node(B).uid()) + " (node deletion)");
  EXPECT_EQ(error_text(graph.remove_edge("x").error()), "Edge not found: x (edge deletion)");
}

TEST_F(Fixture, ForwardAndBackwardTermsOnInsertion) {
  TermPtr a = basic("a", A);
  add(node(A, a));
  add(node(B));
  ASSERT_TRUE(link("f", node(A), node(B, basic("b", B))));  // an end value with a term: nothing flows
  EXPECT_EQ(term_of(B), "-");
  ASSERT_TRUE(link("g", node(A), node(B)));
  EXPECT_EQ(term_of(B), "(g a)");

  Graph other{ConstantsMap{}};
  TermPtr f = basic("f", arrow(A, B));
  ASSERT_TRUE(other.add_node(node(B, *Term::apply(f, a))));
  ASSERT_TRUE(other.add_node(node(A)));
  ASSERT_TRUE(other.add_edge(basic("g", arrow(A, B)), node(A), node(B), nullptr));
  ASSERT_TRUE(other.add_edge(f, node(A), node(B), nullptr));
  auto table = other.nodes().read("test");
  auto stored = (*table.value()->find(node(A).uid())).node->read("test");
  EXPECT_EQ((*stored.value()->term->read("t").value())->text(), "a");
}

TEST_F(Fixture, PropagationOrderFollowsTheEdgeMap) {
  for (auto t : {A, B, C}) add(node(t));
  ASSERT_TRUE(link("f", node(A), node(B)));
  ASSERT_TRUE(link("g", node(A), node(B)));
  ASSERT_TRUE(link("h", node(B), node(C)));
  ASSERT_TRUE(graph.set_node_term(node(A).uid(), basic("a", A)));
  EXPECT_EQ(term_of(B), "(g a)");       // the later edge's term stays
  EXPECT_EQ(term_of(C), "(h (f a))");   // only the earlier one's flowed on
}

TEST_F(Fixture, SelfLoopReplacesTheTermOnce) {
  add(node(A));
  ASSERT_TRUE(link("e", node(A), node(A)));
  ASSERT_TRUE(graph.set_node_term(node(A).uid(), basic("a", A)));
  EXPECT_EQ(term_of(A), "(e a)");
}

TEST_F(Fixture, AFunctionNodeBecomesAnEdge) {
  TypePtr AB = arrow(A, B);
  ASSERT_TRUE(graph.add_node(node(AB, basic("f", AB))));
  EXPECT_EQ(term_of(A), "-");
  EXPECT_EQ(term_of(B), "-");
  EXPECT_EQ(edge_terms(), std::vector<std::string>{"f"});
  ASSERT_TRUE(graph.remove_node(node(AB).uid()));
  auto again = graph.add_node(node(AB, basic("f", AB)));
  ASSERT_FALSE(again);  // the node is stored, its edge was already there
  EXPECT_TRUE(std::holds_alternative<err::EdgeAlreadyExists>(again.error()));
  EXPECT_EQ(term_of(AB), "f");
}

TEST_F(Fixture, ALongChainPropagatesWithoutRecursion) {
  constexpr int length = 100000;
  std::vector<TypePtr> types;
  for (int i = 0; i < length; ++i) types.push_back(var(("A" + std::to_string(i)).c_str()));
  for (const TypePtr& t : types) add(node(t));
  for (int i = 0; i + 1 < length; ++i)
    ASSERT_TRUE(graph.add_edge(basic(("f" + std::to_string(i)).c_str(), arrow(types[i], types[i + 1])),
                               node(types[i]), node(types[i + 1]), nullptr));
  // Run in a thread with a small stack: a recursive walk would overflow it.
  bool ok = false;
  run_with_small_stack([&] {
    ok = graph.set_node_term(node(types[0]).uid(), basic("a", types[0])).has_value();
  });
  ASSERT_TRUE(ok);
  std::string text = term_of(types[length - 1]);
  EXPECT_TRUE(text.starts_with("(f99998 (f99997 "));
}

TEST_F(Fixture, RemovalKeepsTheOrderOfTheRest) {
  std::vector<TypePtr> types;
  for (int i = 0; i < 20; ++i) types.push_back(var(("T" + std::to_string(i)).c_str()));
  for (const TypePtr& t : types) add(node(t));
  for (int i = 0; i < 20; i += 3) ASSERT_TRUE(graph.remove_node(node(types[i]).uid()));
  std::vector<std::string> names;
  auto table = graph.nodes().read("test");
  for (const auto& entry : **table) names.push_back((*entry.value.node->read("t"))->type->text());
  std::vector<std::string> expected;
  for (int i = 0; i < 20; ++i)
    if (i % 3) expected.push_back("T" + std::to_string(i));
  EXPECT_EQ(names, expected);
}

TEST_F(Fixture, RowCopiesShareAnEmptyMapButTheStoreOwnsItsMaps) {
  SharedPropertyMap empty = share_property_map();
  auto first = read_only_copy(empty), second = read_only_copy(empty);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);  // one map for every copy without properties
  EXPECT_NE(*first, empty);
  PropertyMap values;
  values.assign("k", py::Ref::steal(PyLong_FromLong(7)));
  SharedPropertyMap full = share_property_map(std::move(values));
  auto copy = read_only_copy(full);
  ASSERT_TRUE(copy);
  EXPECT_NE(*copy, full);
  EXPECT_EQ((*copy)->read("t").value()->find("k")->get(), full->read("t").value()->find("k")->get());
  // A node whose map is the shared one is stored with a map of its own.
  add(Node(A, nullptr, *first));
  auto table = graph.nodes().read("test");
  auto stored = table.value()->find(node(A).uid())->node->read("test");
  EXPECT_NE(stored.value()->properties, *first);
}

TEST(Json, EscapesOnlyQuotesBackslashesAndControlCharacters) {
  nlohmann::ordered_json document{{"label", std::string("q\"b\\n\nt\tr\rf\fb\bz") + '\0' + "\x01\x1f/\x7f\u00e9\u2028"}};
  EXPECT_EQ(write_json(document, "test").value(),
            "{\"label\":\"q\\\"b\\\\n\\nt\\tr\\rf\\fb\\bz\\u0000\\u0001\\u001f/\x7f\u00e9\u2028\"}");
  nlohmann::ordered_json broken{{"label", std::string("\xff")}};
  auto failed = write_json(broken, "to force graph json");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(error_text(failed.error()).starts_with("Serialization Error: '"));
  EXPECT_TRUE(error_text(failed.error()).ends_with("' (to force graph json)"));
}

}  // namespace
}  // namespace vantrel
