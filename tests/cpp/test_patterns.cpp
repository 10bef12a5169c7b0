// Node and edge patterns where Python cannot reach: broken and busy term locks
// in matching, the failure forms later callers convert, copies sharing handles,
// and parser refusals that no path text can produce.
#include <gtest/gtest.h>

#include "helpers.hpp"

#include <stdexcept>
#include <string>

#include "vantrel/patterns/parsing.hpp"
#include "vantrel/patterns/path.hpp"
#include "vantrel/utils/text.hpp"

namespace vantrel {
namespace {

using py::Ref;

using namespace testing_helpers;

// The pending exception as a later caller converts it; the exception is taken.
std::string converted_text() {
  // Converting takes the pending exception. The next check confirms that nothing is left pending
  // afterwards.
  VantrelError error = py::from_python_exception();
  EXPECT_FALSE(PyErr_Occurred());
  return error_text(error);
}

// The text of the pending exception, which must be of class `expected`.
std::string pending_text(PyObject* expected) {
  EXPECT_TRUE(PyErr_ExceptionMatches(expected));
  // The three parts are fetched and normalised, so `value` is an exception instance whose `str()`
  // is the message. The Refs take ownership of all three.
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  Ref t = Ref::steal(type), v = Ref::steal(value), tb = Ref::steal(traceback);
  // If `str()` itself fails, an empty text is returned.
  Ref s = Ref::steal(PyObject_Str(v.get()));
  return s ? PyUnicode_AsUTF8AndSize(s.get(), nullptr) : "";
}


// Type variables shared by every test in this file.
TypePtr A = Type::variable("A");
TypePtr B = Type::variable("B");

PropertyMap one_property(Ref value) {
  PropertyMap map;
  map.assign("v", std::move(value));
  return map;
}

// A node pattern that tests only a term and, optionally, properties. Its variable, type and schema
// are left unset.
NodePattern node_pattern(TermPtr term, std::optional<PropertyMap> properties = std::nullopt) {
  auto pattern = NodePattern::create(std::nullopt, nullptr, std::nullopt, std::move(term), std::nullopt,
                                     std::move(properties));
  EXPECT_TRUE(pattern);
  return std::move(*pattern);
}

// A forward edge pattern that constrains only properties.
EdgePattern edge_pattern(std::optional<PropertyMap> properties) {
  auto pattern = EdgePattern::create(std::nullopt, nullptr, std::nullopt, nullptr, std::nullopt,
                                     std::move(properties), "forward");
  EXPECT_TRUE(pattern);
  return std::move(*pattern);
}

Node node_with_term(TermPtr term, std::optional<PropertyMap> properties = std::nullopt) {
  return *Node::create(A, share_term(std::move(term)), std::move(properties));
}

// An edge under the term `f : A -> B`, from a fresh `A` node to a fresh `B` node, carrying
// `properties`.
Edge edge_with(std::optional<PropertyMap> properties) {
  TermPtr f = Term::basic("f", Type::arrow(A, B));
  return *Edge::create(f, *Node::create(A, nullptr, std::nullopt), *Node::create(B, nullptr, std::nullopt),
                       std::move(properties));
}

// ---- locks ------------------------------------------------------------------------------

TEST(NodePatternMatches, BrokenTermLockIsALockError) {
  TermPtr a = Term::basic("a", A);
  Node node = node_with_term(a);
  // The node's term lock is broken, so matching against term `a` cannot read the node's term.
  poison(*node.term());
  Context context;
  auto matched = node_pattern(a).matches(node, context, ConstantsMap{});
  ASSERT_FALSE(matched);
  EXPECT_EQ(error_text(matched.error()), poisoned("node pattern matches"));
}

TEST(NodePatternMatches, TermLockHeldForWritingIsALockError) {
  TermPtr a = Term::basic("a", A);
  Node node = node_with_term(a);
  // The writer is held until the test ends. Matching must report the lock as busy rather than
  // succeed.
  auto writer = node.term()->write("put");
  Context context;
  auto matched = node_pattern(a).matches(node, context, ConstantsMap{});
  ASSERT_FALSE(matched);
  EXPECT_EQ(error_text(matched.error()), busy("node pattern matches"));
}

TEST(NodePatternMatches, NoTermTestTakesNoTermLock) {
  Node node = node_with_term(Term::basic("a", A));
  poison(*node.term());
  Context context;
  // A default pattern has no term test. It still matches the node with the broken lock, which
  // shows the lock is never taken.
  auto matched = NodePattern{}.matches(node, context, ConstantsMap{});
  ASSERT_TRUE(matched);
  EXPECT_TRUE(*matched);
}

// ---- failure forms ----------------------------------------------------------------------

const char* raising_value =
    "class Bad:\n"
    "    def __eq__(self, other):\n"
    "        raise ValueError('bad')\n"
    "result = Bad()\n";

TEST(PatternMatches, NodeTurnsARaisingComparisonIntoPythonError) {
  // The node's property `v` is a `Bad`, whose `__eq__` raises. Comparing it with the pattern's
  // value 1 raises `ValueError('bad')`.
  Node node = *Node::create(A, nullptr, one_property(run_python(raising_value)));
  Context context;
  auto matched = node_pattern(nullptr, one_property(Ref::steal(PyLong_FromLong(1)))).matches(node, context, {});
  ASSERT_FALSE(matched);
  // Node matching converts the exception into its own error, so nothing is left pending.
  EXPECT_FALSE(PyErr_Occurred());
  EXPECT_EQ(error_text(matched.error()), "Python error: 'ValueError: bad'");
}

TEST(PatternMatches, EdgeLeavesTheRaisedExceptionForItsCaller) {
  Edge edge = edge_with(one_property(run_python(raising_value)));
  Context context;
  auto matched = edge_pattern(one_property(Ref::steal(PyLong_FromLong(1)))).matches(edge, context, {});
  ASSERT_FALSE(matched);
  // Edge matching returns a failure but leaves the `ValueError` pending. `converted_text` then
  // takes it and gives the same text the node case produced.
  ASSERT_TRUE(PyErr_ExceptionMatches(PyExc_ValueError));
  EXPECT_EQ(converted_text(), "Python error: 'ValueError: bad'");
}

// ---- copies -----------------------------------------------------------------------------

TEST(PatternClone, SharesHandlesAndValues) {
  TermPtr a = Term::basic("a", A);
  Ref value = Ref::steal(PyList_New(0));
  // Our own reference. The pattern created next holds one more, and the copy adds a third: before
  // + 2 inside the block, and before + 1 once the copy is gone.
  Py_ssize_t before = Py_REFCNT(value.get());
  auto pattern = NodePattern::create("n", A, std::nullopt, a, std::nullopt, one_property(value));
  ASSERT_TRUE(pattern);
  {
    NodePattern copy = pattern->clone();
    // The copy shares the type, term and property value objects by pointer rather than rebuilding
    // them.
    EXPECT_EQ(copy.type()->get(), A.get());
    EXPECT_EQ(copy.term()->get(), a.get());
    EXPECT_EQ(copy.properties().find("v")->get(), value.get());
    EXPECT_EQ(Py_REFCNT(value.get()), before + 2);
    EXPECT_EQ(copy.text(), pattern->text());
  }
  EXPECT_EQ(Py_REFCNT(value.get()), before + 1);

  // An edge pattern with a variable and a type schema but no term. It uses the backward direction,
  // so the copy is checked on a non-default direction.
  auto edge = EdgePattern::create("r", nullptr, TypeSchema::create("A -> B").value(), nullptr, std::nullopt,
                                  std::nullopt, "backward");
  ASSERT_TRUE(edge);
  EdgePattern edge_copy = edge->clone();
  EXPECT_EQ(edge_copy.direction(), EdgeDirection::Backward);
  EXPECT_TRUE(*edge_copy.type_schema() == *edge->type_schema());
  // The text shows the schema by its source and the direction in lower case.
  EXPECT_EQ(edge_copy.text(), "EdgePattern(variable='r', type_schema=TypeSchema('A -> B'), direction='backward')");
}

TEST(EdgeDirections, TextsAndNumbers) {
  // The numeric values of the directions are fixed at 0, 1 and 2.
  EXPECT_EQ(static_cast<int>(EdgeDirection::Forward), 0);
  EXPECT_EQ(static_cast<int>(EdgeDirection::Backward), 1);
  EXPECT_EQ(static_cast<int>(EdgeDirection::Any), 2);
  for (auto d : {EdgeDirection::Forward, EdgeDirection::Backward, EdgeDirection::Any})
    EXPECT_EQ(direction_from_text(direction_text(d)), d);
  // Each direction's text reads back to the same direction. Reading is case-sensitive, so "Any" is
  // refused.
  EXPECT_FALSE(direction_from_text("Any"));
}

// ---- parser refusals no path text reaches -----------------------------------------------

std::string raised_value_error() { return pending_text(PyExc_ValueError); }

TEST(ParseEdgePattern, RefusalsOfTheTokenText) {
  // The text is trimmed before it is checked, so " -[r " is reported as '-[r'. It has an opening
  // bracket but no closing one.
  EXPECT_FALSE(parse_edge_pattern(" -[r "));
  EXPECT_EQ(raised_value_error(), "Invalid pattern '-[r': Edge pattern must contain closing bracket");
  EXPECT_FALSE(parse_edge_pattern("-r]->"));
  EXPECT_EQ(raised_value_error(), "Invalid pattern '-r]->': Edge pattern must contain brackets");
  // Both brackets are present but the closing one comes first.
  EXPECT_FALSE(parse_edge_pattern("]["));
  EXPECT_EQ(raised_value_error(), "Invalid pattern '][': Brackets are mismatched");
}

// "(a)", "(a:T)" and "(:T)" with plain names are read without the general
// splitting: the same pattern, and the same refusals, as the general reading
// of the same text with blanks around its parts.
TEST(ParseNodePattern, PlainFormsReadAsTheGeneralReading) {
  // Pairs of a plain text and the same text with blanks around its parts. Only the plain form can
  // take the fast reading.
  const std::pair<const char*, const char*> same[] = {
      {"(a)", "( a )"}, {"(a:T)", "( a : T )"}, {"(:T)", "( : T )"}, {"(_x1:T_2)", "(_x1 : T_2)"}};
  for (auto [plain, spaced] : same) {
    auto fast = parse_node_pattern(plain);
    auto general = parse_node_pattern(spaced);
    ASSERT_TRUE(fast && general) << plain;
    EXPECT_EQ(fast->text(), general->text()) << plain;
    // Schemas are compared only when one exists. "(a)" has none.
    if (general->type_schema()) {
      EXPECT_TRUE(*fast->type_schema() == *general->type_schema()) << plain;
      EXPECT_EQ(fast->type_schema()->pattern(), general->type_schema()->pattern()) << plain;
    }
  }
  // Texts that both readings refuse: a reserved word as variable or type, a name starting with a
  // digit, and a type containing '-'.
  const std::pair<const char*, const char*> refused[] = {
      {"(None:T)", "( None : T )"}, {"(a:True)", "( a : True )"}, {"(1a:T)", "( 1a : T )"}, {"(a:T-1)", "( a : T-1 )"}};
  for (auto [plain, spaced] : refused) {
    EXPECT_FALSE(parse_node_pattern(plain)) << plain;
    // The fast reading's message is taken before the general reading raises its own. The two
    // messages must be equal.
    std::string fast_error = pending_text(PyExc_ValueError);
    EXPECT_FALSE(parse_node_pattern(spaced)) << spaced;
    EXPECT_EQ(fast_error, pending_text(PyExc_ValueError)) << plain;
  }
}

TEST(ParseNodePattern, RefusalsOfTheTokenText) {
  // Each text lacks one or both of the parentheses around the trimmed text, and the message quotes
  // that trimmed text.
  for (const char* text : {" x ", "(", ")", "(a", "a)"}) {
    EXPECT_FALSE(parse_node_pattern(text)) << text;
    std::string t(text::trim(text));
    EXPECT_EQ(raised_value_error(), "Invalid pattern '" + t + "': Node pattern must be enclosed in parentheses");
  }
  // Ideographic spaces (U+3000) around "( )" are trimmed like ASCII blanks. The empty parentheses
  // give a pattern with nothing set.
  auto blank = parse_node_pattern("\u3000( )\u3000");
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->text(), "NodePattern()");
}

}  // namespace
}  // namespace vantrel
