// Match operations on rows that Python cannot build: rows that bind different
// names, and a node target without a variable.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vantrel/patterns/path.hpp"
#include "vantrel/query/executors/match.hpp"

namespace vantrel {
namespace {

// A node of the named type variable, with no term and no properties.
Node node(const char* type) { return *Node::create(Type::variable(type), nullptr, std::nullopt); }

// The graph starts with three nodes typed A, B and C.
struct MatchFixture : ::testing::Test {
  Graph graph{ConstantsMap{}};
  Rows rows;
  OperationVector operations;
  // Members are built in declaration order, so `run` is made after the graph, the rows and the
  // operations it refers to.
  vantrel::Run run{graph, rows, OperationList{&operations, 0}};

  void SetUp() override {
    for (const char* t : {"A", "B", "C"}) ASSERT_TRUE(graph.add_node(node(t)));
  }

  MatchRow row_binding(const char* name, const char* type) {
    MatchRow row;
    row.bindings.set(name, node(type));
    return row;
  }

  // The type text each row binds to `name`, or "-" when unbound; a bound value must hold a Node.
  std::vector<std::string> bound(const char* name) {
    std::vector<std::string> out;
    for (const MatchRow& row : rows) {
      const QueryResult* value = row.bindings.find(name);
      out.push_back(value ? std::get<Node>(*value).type()->text() : "-");
    }
    return out;
  }
};

TEST_F(MatchFixture, NarrowingDropsTheRowsThatDoNotBindTheVariable) {
  rows.push_back(row_binding("x", "C"));
  rows.push_back(row_binding("y", "A"));
  // Only the first and third rows bind `x`; the match must keep them in their order.
  rows.push_back(row_binding("x", "A"));
  ASSERT_TRUE(execute_match(run, MatchTarget(*NodePattern::create("x", nullptr, {}, nullptr, {}, {}))));
  EXPECT_EQ(bound("x"), (std::vector<std::string>{"C", "A"}));
  // The remaining rows came from the `x` rows, so none binds `y`.
  EXPECT_EQ(bound("y"), (std::vector<std::string>{"-", "-"}));
}

TEST_F(MatchFixture, ANodeTargetNeedsAVariable) {
  rows.push_back(row_binding("x", "C"));
  // A default NodePattern has no variable, so the match fails with this message.
  auto failed = execute_match(run, MatchTarget(NodePattern()));
  ASSERT_FALSE(failed);
  EXPECT_EQ(error_text(failed.error()),
            "Invalid query: must provide a 'variable' property for the node pattern in match - it usually means "
            "providing the 'node' parameter in the match method (execute match node)");
  // A failed match leaves the rows unchanged.
  EXPECT_EQ(bound("x"), std::vector<std::string>{"C"});
}

// A path whose later node some rows bind and others do not: the node step
// narrows, dropping the others, so the path cannot start from that node.
TEST_F(MatchFixture, APathNarrowsOnANodeNameThatOnlySomeRowsBind) {
  TypePtr a = Type::variable("A"), b = Type::variable("B"), c = Type::variable("C");
  ASSERT_TRUE(graph.add_edge(Term::basic("f", Type::arrow(a, b)), node("A"), node("B"), std::nullopt));
  // Two edges into B: f from A and g from C.
  ASSERT_TRUE(graph.add_edge(Term::basic("g", Type::arrow(c, b)), node("C"), node("B"), std::nullopt));
  rows.push_back(row_binding("z", "A"));
  rows.push_back(row_binding("b", "B"));
  auto path = PathPattern::parse("(a)-[e]->(b)");
  ASSERT_TRUE(path);
  // The row binding only `z` is dropped; the row binding `b` to B is extended once for each edge
  // ending at B.
  ASSERT_TRUE(execute_match(run, MatchTarget(std::move(*path))));
  // One row for each edge, giving `a` as A and as C; no surviving row binds `z`.
  EXPECT_EQ(bound("a"), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(bound("z"), (std::vector<std::string>{"-", "-"}));
}

}  // namespace
}  // namespace vantrel
