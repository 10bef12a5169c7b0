// Path creation where Python cannot reach: the broken term lock of a bound
// node, and stored elements reused without reading theirs.
#include <gtest/gtest.h>

#include "helpers.hpp"

#include <memory>
#include <string>
#include <vector>

#include "vantrel/query/executors/create.hpp"

namespace vantrel {
namespace {

using namespace testing_helpers;

TypePtr A = Type::variable("A");
TypePtr B = Type::variable("B");

// Builds a node of `type` with no properties. A null `term` stays null rather than being wrapped
// in a shared handle, so the node then has no term at all.
Node plain(TypePtr type, TermPtr term = nullptr) {
  SharedTerm handle = term ? share_term(std::move(term)) : nullptr;
  return *Node::create(std::move(type), std::move(handle), std::nullopt);
}

// Parses path text for a test. If the text is refused, the failure is reported with the text
// itself, so a broken pattern names its own source.
PathPattern path(const char* text) {
  auto parsed = PathPattern::parse(text);
  EXPECT_TRUE(parsed) << text;
  return std::move(*parsed);
}

struct PathCreate : ::testing::Test {
  Graph graph{ConstantsMap{}};
  // A single row, so the executor's bindings and row context are `rows[0]`.
  Rows rows = Rows(1);
  OperationVector operations;
  vantrel::Run run{graph, rows, OperationList{&operations, 0}};

  // Runs a create, or a merge when `merge` is true, that must fail, and returns its error text. On
  // an unexpected success it returns an empty string, so the caller's comparison fails as well.
  std::string failure(const char* text, bool merge) {
    auto done = execute_create_path(run, path(text), merge);
    EXPECT_FALSE(done) << text;
    return done ? "" : error_text(done.error());
  }
};

TEST_F(PathCreate, BrokenTermLockOfABoundNode) {
  Node a = plain(A, Term::basic("x", A));
  // The bound node's term lock is broken before the node is bound as `a`. Creating `(a)` must then
  // stop with the lock error labelled "create path 87".
  poison(*a.term());
  rows[0].bindings.set("a", std::move(a));
  EXPECT_EQ(failure("(a)", false), poisoned("create path 87"));
}

// Reused nodes and merged edges are the stored objects themselves: their
// term locks are not taken.
TEST_F(PathCreate, ReusesTheStoredObjectsWithoutTheirTermLocks) {
  TermPtr f = Term::basic("f", Type::arrow(A, B));
  ASSERT_TRUE(graph.add_node(plain(A, Term::basic("x", A))) && graph.add_node(plain(B)));
  ASSERT_TRUE(graph.add_edge(f, plain(A), plain(B), std::nullopt));
  // `plain(A)` only supplies the id. The node taken is the one the graph holds, whose term is `x`.
  Node stored_a = graph.stored_node(plain(A).id());
  // The stored node's term lock is broken. The merge below can succeed only if reusing the node
  // never locks its term.
  poison(*stored_a.term());
  ASSERT_TRUE(rows[0].row_context.add_term("f", f));
  auto done = execute_create_path(run, path("(a:A)-[e::f]->(b)"), true);
  ASSERT_TRUE(done) << error_text(done.error());
  // Bindings are compared by object identity: the row holds the stored objects themselves, not
  // copies.
  EXPECT_EQ(std::get<Node>(*rows[0].bindings.find("a")).object(), stored_a.object());
  EXPECT_EQ(std::get<Node>(*rows[0].bindings.find("b")).object(), graph.stored_node(plain(B).id()).object());
  EXPECT_EQ(std::get<Edge>(*rows[0].bindings.find("e")).object(), graph.stored_edge(edge_id_of(*f)).object());
}

}  // namespace
}  // namespace vantrel
