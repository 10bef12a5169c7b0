// Path creation where Python cannot reach: broken locks of bound and stored
// elements, read while the path reuses them.
#include <gtest/gtest.h>

#include "helpers.hpp"

#include <string>
#include <vector>

#include "vantrel/query/executors/create.hpp"

namespace vantrel {
namespace {

using namespace testing_helpers;

TypePtr A = Type::variable("A");
TypePtr B = Type::variable("B");

Node plain(TypePtr type, TermPtr term = nullptr) {
  SharedTerm handle = term ? std::make_shared<RwLock<TermPtr>>(std::move(term)) : nullptr;
  return *Node::create(std::move(type), std::move(handle), std::nullopt);
}

PathPattern path(const char* text) {
  auto parsed = PathPattern::parse(text);
  EXPECT_TRUE(parsed) << text;
  return std::move(*parsed);
}

struct PathCreate : ::testing::Test {
  Graph graph{ConstantsMap{}};
  std::vector<MatchRow> rows = std::vector<MatchRow>(1);
  std::vector<QueryOperation> operations;
  vantrel::Run run{graph, rows, operations};

  std::string failure(const char* text, bool merge) {
    auto done = execute_create_path(run, path(text), merge);
    EXPECT_FALSE(done) << text;
    return done ? "" : error_text(done.error());
  }
};

TEST_F(PathCreate, BrokenTermLockOfABoundNode) {
  Node a = plain(A, Term::basic("x", A));
  poison(*a.term);
  rows[0].bindings.set("a", std::move(a));
  EXPECT_EQ(failure("(a)", false), poisoned("create path 87"));
}

TEST_F(PathCreate, BrokenLockOfAReusedNode) {
  ASSERT_TRUE(graph.add_node(plain(A)));
  {
    auto table = graph.nodes().read("test");
    poison(*(*table)->find(plain(A).uid())->node);
  }
  EXPECT_EQ(failure("(a:A)", true), poisoned("create path 574"));
}

TEST_F(PathCreate, BrokenLockOfAMergedEdge) {
  TermPtr f = Term::basic("f", Type::arrow(A, B));
  Node a = plain(A), b = plain(B);
  ASSERT_TRUE(graph.add_node(a) && graph.add_node(b));
  ASSERT_TRUE(graph.add_edge(f, a, b, nullptr));
  {
    auto table = graph.edges().read("test");
    poison(*(**table).begin()->value->edge);
  }
  ASSERT_TRUE(rows[0].row_context.add_term("f", f));
  EXPECT_EQ(failure("(a:A)-[e::f]->(b)", true), poisoned("execute create path edge (merge mode)"));
}

}  // namespace
}  // namespace vantrel
