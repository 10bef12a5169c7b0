#include <gtest/gtest.h>

#include <random>
#include <string>

#include "helpers.hpp"

#include "vantrel/query/where.hpp"
#include "vantrel/utils/limits.hpp"

namespace vantrel {
namespace {

using testing_helpers::run_python;

struct RewriteCase {
  const char* condition;
  const char* rewritten;
};

std::ostream& operator<<(std::ostream& os, const RewriteCase& c) { return os << c.condition; }

class Rewrite : public testing::TestWithParam<RewriteCase> {};
TEST_P(Rewrite, AppliesTheRules) { EXPECT_EQ(Evaluator().rewrite(GetParam().condition), GetParam().rewritten); }

INSTANTIATE_TEST_SUITE_P(
    Keywords, Rewrite,
    testing::Values(
        RewriteCase{"n.age > 30 AND n.done = true", "n.age > 30 && n.done == true"},
        RewriteCase{"a and b And c AND d aNd e", "a && b && c && d && e"}, RewriteCase{"a OR b or c", "a || b || c"},
        RewriteCase{"NOT a", "! a"}, RewriteCase{"not(a)", "!(a)"}, RewriteCase{"a XOR b xor c", "a ^ b ^ c"},
        RewriteCase{"ANDROID ORDER n.color NOTE XORB", "ANDROID ORDER n.color NOTE XORB"},
        RewriteCase{"_AND AND_ AND1", "_AND AND_ AND1"}, RewriteCase{"(a)AND(b)", "(a)&&(b)"},
        RewriteCase{"n.and", "n.&&"}, RewriteCase{"\xC3\xA9" "AND \xC3\xA9 AND x", "\xC3\xA9" "AND \xC3\xA9 && x"},
        RewriteCase{"a\xE2\x80\x83" "AND\xE2\x80\x83" "b", "a\xE2\x80\x83&&\xE2\x80\x83" "b"},
        RewriteCase{"a = 1", "a == 1"}, RewriteCase{"a=1", "a==1"}, RewriteCase{"a == 1", "a == 1"},
        RewriteCase{"a <= 1", "a <= 1"}, RewriteCase{"a >= 1", "a >= 1"}, RewriteCase{"a != 1", "a != 1"},
        RewriteCase{"a === 1", "a === 1"}, RewriteCase{"= 1", "== 1"}, RewriteCase{"a =", "a =="},
        RewriteCase{"a NOT= b", "a != b"}, RewriteCase{"", ""}));

// Mend: rules 1 to 5 leave quoted literals as they are.
INSTANTIATE_TEST_SUITE_P(
    QuotedLiterals, Rewrite,
    testing::Values(
        RewriteCase{"n.title = 'War and Peace'", "n.title == 'War and Peace'"},
        RewriteCase{"n.t = \"a = b OR NOT c\"", "n.t == \"a = b OR NOT c\""},
        RewriteCase{"'it\\'s and' AND x", "'it\\'s and' && x"},
        RewriteCase{"\"say \\\"and\\\" = \" and 'x'", "\"say \\\"and\\\" = \" && 'x'"},
        RewriteCase{"'a \"and\" b' AND \"c 'or' d\" OR e", "'a \"and\" b' && \"c 'or' d\" || e"},
        RewriteCase{"'x'AND y", "'x'&& y"}, RewriteCase{"x AND'y'", "x &&'y'"}, RewriteCase{"a='b'", "a=='b'"},
        RewriteCase{"'a'='b'", "'a'=='b'"}, RewriteCase{"'<'=1", "'<'==1"}, RewriteCase{"'x'='='", "'x'=='='"},
        RewriteCase{"'\\\\' AND 'and'", "'\\\\' && 'and'"}, RewriteCase{"x AND 'open and", "x && 'open and"},
        RewriteCase{"x AND \"open ' and", "x && \"open ' and"}));

// Mend: rules 6 to 8 take a dotted path before the keyword.
INSTANTIATE_TEST_SUITE_P(
    TextKeywords, Rewrite,
    testing::Values(
        RewriteCase{"x STARTS WITH 'a'", "starts_with(x, 'a')"},
        RewriteCase{"n.name STARTS WITH 'A'", "starts_with(n.name, 'A')"},
        RewriteCase{"n.name starts with 'A'", "starts_with(n.name, 'A')"},
        RewriteCase{"a.b.c CONTAINS 'z'", "contains(a.b.c, 'z')"},
        RewriteCase{"n.name ENDS WITH 'a b'", "ends_with(n.name, 'a b')"},
        RewriteCase{"n.name Ends With 'x'", "ends_with(n.name, 'x')"},
        RewriteCase{"n.tags contains 'x'", "contains(n.tags, 'x')"},
        RewriteCase{"x  \t STARTS WITH  'a'", "starts_with(x, 'a')"},
        RewriteCase{"x STARTS  WITH 'a'", "x STARTS  WITH 'a'"}, RewriteCase{"x STARTSWITH 'a'", "x STARTSWITH 'a'"},
        RewriteCase{"x CONTAINS 'a-b'", "x CONTAINS 'a-b'"}, RewriteCase{"x CONTAINS ''", "x CONTAINS ''"},
        RewriteCase{"x CONTAINS \"a\"", "x CONTAINS \"a\""}, RewriteCase{"x CONTAINS y", "x CONTAINS y"},
        RewriteCase{"n. name CONTAINS 'a'", "n. contains(name, 'a')"},
        RewriteCase{"n.name STARTS WITH 'A' AND n.age > 3", "starts_with(n.name, 'A') && n.age > 3"},
        RewriteCase{"n.a CONTAINS 'x' OR n.b CONTAINS 'y'", "contains(n.a, 'x') || contains(n.b, 'y')"},
        RewriteCase{"n.\xE5\x90\x8D CONTAINS '\xC3\xA9 x'", "contains(n.\xE5\x90\x8D, '\xC3\xA9 x')"},
        RewriteCase{"n.name STARTS WITH 'and'", "starts_with(n.name, 'and')"},
        // The leading look-behind: a path never starts right after a full stop.
        RewriteCase{"(n).name STARTS WITH 'A'", "(n).name STARTS WITH 'A'"},
        RewriteCase{"n[0].name CONTAINS 'A'", "n[0].name CONTAINS 'A'"}));

struct EvalCase {
  const char* condition;
  const char* expected;  // "true", "false" or the error text
};

std::ostream& operator<<(std::ostream& os, const EvalCase& c) { return os << c.condition; }

std::string outcome(const Result<bool>& r) {
  if (!r) return error_text(r.error());
  return *r ? "true" : "false";
}

expr::Scope row() {
  expr::Scope scope;
  scope.reserve(2);
  scope.push("n", expr::Map({{"name", "Ann"}, {"age", 31}, {"title", "War and Peace"}, {"done", true},
                             {"tags", expr::Array{"red", "blue"}}, {"none", {}}}));
  scope.push("e", expr::Map({{"weight", 2.5}}));
  return scope;
}

class Condition : public testing::TestWithParam<EvalCase> {};

TEST_P(Condition, GivesTheExpectedOutcome) {
  Evaluator evaluator;
  EXPECT_EQ(outcome(evaluator.eval(row(), GetParam().condition)), GetParam().expected);
  // compile once, run per row: the same outcome
  auto program = evaluator.compile(GetParam().condition);
  EXPECT_EQ(program ? outcome(evaluator.eval(*program, row())) : error_text(program.error()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Condition,
    testing::Values(
        EvalCase{"n.age > 30 AND n.done = true", "true"}, EvalCase{"n.age > 30 and n.name = 'Bob'", "false"},
        EvalCase{"n.title = 'War and Peace'", "true"}, EvalCase{"NOT (n.age > 40)", "true"},
        EvalCase{"n.age > 40 OR e.weight < 3", "true"}, EvalCase{"n.done XOR e.weight > 2", "false"},
        EvalCase{"n.name STARTS WITH 'A'", "true"}, EvalCase{"n.name ENDS WITH 'nn'", "true"},
        EvalCase{"n.name CONTAINS 'x'", "false"}, EvalCase{"n.tags CONTAINS 'blue'", "true"},
        EvalCase{"n.age STARTS WITH '3'", "true"}, EvalCase{"n.none STARTS WITH 'A'", "false"},
        EvalCase{"n.missing CONTAINS 'A'", "false"}, EvalCase{"n.missing = ()", "true"},
        EvalCase{"n.age = '31'", "false"}, EvalCase{"n.age < 'x'", "false"},
        EvalCase{"e.weight = 2.5 AND n.age != 30", "true"}, EvalCase{"len(n.tags) = 2", "true"},
        EvalCase{"n.name.lower() = 'ann'", "true"}, EvalCase{"n.age", "Evaluation Error: 'expected a bool result, got int'"},
        EvalCase{"n.name", "Evaluation Error: 'expected a bool result, got string'"},
        EvalCase{"n.none", "Evaluation Error: 'expected a bool result, got unit'"},
        EvalCase{"n", "Evaluation Error: 'expected a bool result, got map'"},
        EvalCase{"", "Evaluation Error: 'expected an expression, found end of text at column 1'"},
        EvalCase{"n.age >", "Evaluation Error: 'expected an expression, found end of text at column 8'"},
        EvalCase{"m.x = 1", "Evaluation Error: 'unknown variable 'm' at column 1'"},
        // positions count in the condition as written, before the rewrite
        EvalCase{"n.age > 30 AND m.x = 1", "Evaluation Error: 'unknown variable 'm' at column 16'"},
        EvalCase{"a AND b AND c +", "Evaluation Error: 'expected an expression, found end of text at column 16'"},
        EvalCase{"n.age = 31 AND n.age / 0 = 1", "Evaluation Error: 'division by zero at column 22'"},
        EvalCase{"n.age = 31 AND 'x' = 1 AND n.name @", "Evaluation Error: 'unexpected character '@' at column 35'"},
        EvalCase{"n.name CONTAINS 'A' AND 1", "Evaluation Error: ''&&' needs bool operands, not int at column 21'"},
        EvalCase{"n.x STARTS WITH 'a' STARTS WITH 'b'",
                 "Evaluation Error: 'unexpected 'STARTS' at column 21'"},
        EvalCase{"NOT n.age > 3", "Evaluation Error: ''!' needs a bool, not int at column 1'"},
        EvalCase{"n.age = 31 AND n.age = = 31", "Evaluation Error: 'expected an expression, found '==' at column 24'"}));

// Mend: a condition that does not compile is reported before any row is seen.
TEST(Evaluator, CompileErrorsNeedNoRow) {
  Evaluator evaluator;
  auto bad = evaluator.compile("n.age > > 3");
  ASSERT_FALSE(bad);
  EXPECT_EQ(error_text(bad.error()), "Evaluation Error: 'expected an expression, found '>' at column 9'");
  auto good = evaluator.compile("n.age > nobody.x");
  ASSERT_TRUE(good);  // run-time errors still need a row
  EXPECT_EQ(outcome(evaluator.eval(*good, row())), "Evaluation Error: 'unknown variable 'nobody' at column 9'");
}

TEST(Evaluator, IsMovableAndReusable) {
  Evaluator first;
  Evaluator second = std::move(first);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(outcome(second.eval(row(), "n.age = 31")), "true");
}

TEST(Evaluator, IllFormedTextIsReportedByTheCompiler) {
  Evaluator evaluator;
  EXPECT_EQ(evaluator.rewrite("a AND \xFF"), "a AND \xFF");
  EXPECT_EQ(outcome(evaluator.eval(row(), "a AND \xFF")), "Evaluation Error: 'invalid UTF-8 at column 7'");
}

TEST(Evaluator, LongConditionsRewriteInLinearTime) {
  Evaluator evaluator;
  // Long paths and words before a keyword that then fails to match: each rule
  // tries each start position once, never rescanning the path from every word.
  std::string path = "n";
  for (int i = 0; i < 200000; ++i) path += ".a";
  for (const std::string& text : {path + " STARTS WITH x 'y'", std::string(400000, 'a') + " CONTAINS x 'y'"})
    EXPECT_EQ(evaluator.rewrite(text), text);
  std::string words;
  for (int i = 0; i < 100000; ++i) words += "true AND ";
  words += "true";
  auto program = evaluator.compile(words);
  ASSERT_TRUE(program);
  EXPECT_EQ(outcome(evaluator.eval(*program, row())), "true");
}

// Conditions from the language's tokens, the keywords and stray characters:
// every one gives true, false or an evaluation error with a position (or
// naming the kind of a result that is not a bool).
TEST(Evaluator, RandomConditions) {
  const char* tokens[] = {"n.age", "n.name", "n.tags", "n.none", "e", "x", " AND ", " and ", " OR ", " NOT ", "XOR",
                          "=", "==", "!=", "<", ">=", "!", "-", "+", "*", "/", "%", "&", "|", "^", " STARTS WITH ",
                          " ENDS WITH ", " CONTAINS ", "'a'", "'War and Peace'", "\"x = y\"", "'", "\"", "\\",
                          "(", ")", "[", "]", "#{", "}", ",", ":", ".", "1", "2.5", "0", "true", "()", "len(",
                          "lower(", "min(", "to_int(", " ", "\xC3\xA9", "@", "\t"};
  constexpr std::size_t count = sizeof tokens / sizeof tokens[0];
  std::mt19937 random(99);
  Evaluator evaluator;
  expr::Scope scope = row();
  int decided = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    for (std::size_t k = random() % 10; k > 0; --k) {
      if (random() % 8 == 0) {
        text += static_cast<char>(0x20 + random() % 0x5F);
      } else {
        text += tokens[random() % count];
      }
    }
    Result<bool> r = evaluator.eval(scope, text);
    if (r) {
      ++decided;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<err::EvaluationError>(r.error())) << text;
    const std::string& message = std::get<err::EvaluationError>(r.error()).message;
    EXPECT_TRUE(message.find(" at column ") != std::string::npos ||
                message.starts_with("expected a bool result, got "))
        << text << " -> " << message;
  }
  EXPECT_GT(decided, 0);
}

// to_dynamic: a Python value's kind and text form.
struct ConvertCase {
  const char* python;  // an expression
  const char* expected;
};

std::ostream& operator<<(std::ostream& os, const ConvertCase& c) { return os << c.python; }

// Unraisable reports go to a silent hook meanwhile.
std::string converted(const char* python_expression) {
  std::string code = "import sys\nsys.unraisablehook = lambda u: None\nclass Unprintable:\n    def __str__(self):\n        raise ValueError('no')\n"
                     "class I(int): pass\nclass F(float): pass\nclass S(str): pass\nclass L(list): pass\n"
                     "class D(dict): pass\nresult = " +
                     std::string(python_expression);
  py::Ref value = run_python(code.c_str());
  if (!value) return "<python failed>";
  expr::Value v = to_dynamic(value.get());
  run_python("import sys\nsys.unraisablehook = sys.__unraisablehook__\nresult = None");
  return std::string(v.kind_name()) + " " + expr::text_form(v);
}

class ToDynamic : public testing::TestWithParam<ConvertCase> {};
TEST_P(ToDynamic, Converts) { EXPECT_EQ(converted(GetParam().python), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Values, ToDynamic,
    testing::Values(
        ConvertCase{"None", "unit ()"}, ConvertCase{"True", "bool true"}, ConvertCase{"False", "bool false"},
        ConvertCase{"0", "int 0"}, ConvertCase{"-5", "int -5"}, ConvertCase{"2**63 - 1", "int 9223372036854775807"},
        ConvertCase{"-2**63", "int -9223372036854775808"}, ConvertCase{"2**63", "float 9223372036854775808.0"},
        ConvertCase{"2**70", "float 1180591620717411303424.0"}, ConvertCase{"-2**70", "float -1180591620717411303424.0"},
        ConvertCase{"I(7)", "int 7"},
        ConvertCase{"1.5", "float 1.5"}, ConvertCase{"F(2.0)", "float 2.0"}, ConvertCase{"float('nan')", "float nan"},
        ConvertCase{"'x y'", "string x y"}, ConvertCase{"S('s')", "string s"}, ConvertCase{"'\\ud800'", "string "},
        ConvertCase{"'\\u00e9'", "string \xC3\xA9"}, ConvertCase{"[1, 'a', None, [True]]", "array [1, \"a\", (), [true]]"},
        ConvertCase{"L([1])", "array [1]"}, ConvertCase{"(1, 2)", "string (1, 2)"}, ConvertCase{"b'ab'", "string b'ab'"},
        ConvertCase{"{1: 'a', 'b': 2}", "map #{\"1\": \"a\", \"b\": 2}"},
        ConvertCase{"{1: 'x', '1': 'y'}", "map #{\"1\": \"y\"}"}, ConvertCase{"{'1': 'y', 1: 'x'}", "map #{\"1\": \"x\"}"},
        ConvertCase{"D(z=1, a=[{}])", "map #{\"a\": [#{}], \"z\": 1}"}, ConvertCase{"{(1, 2): 3}", "map #{\"(1, 2)\": 3}"},
        ConvertCase{"{'\\ud800': 1}", "map #{\"\": 1}"}, ConvertCase{"frozenset()", "string frozenset()"},
        ConvertCase{"Unprintable()", "string <unprintable Unprintable object>"},
        ConvertCase{"[Unprintable()]", "array [\"<unprintable Unprintable object>\"]"},
        ConvertCase{"{Unprintable(): 1}", "map #{\"<unprintable Unprintable object>\": 1}"}));

// A container inside itself converts to its str() text there.
INSTANTIATE_TEST_SUITE_P(
    Cycles, ToDynamic,
    testing::Values(ConvertCase{"(lambda l: (l.append(l), l)[1])([1])", "array [1, \"[1, [...]]\"]"},
                    ConvertCase{"(lambda l: (l.extend([l, l]), l)[1])([])", "array [\"[[...], [...]]\", \"[[...], [...]]\"]"},
                    ConvertCase{"(lambda d: (d.update(me=d), d)[1])({})", "map #{\"me\": \"{'me': {...}}\"}"}));

TEST(ToDynamic, IntsBeyondFloatsBecomeTheirDigits) {
  EXPECT_EQ(converted("10**400"), "string 1" + std::string(400, '0'));
}

TEST(ToDynamic, ReportsUnprintableValuesToTheUnraisableHook) {
  py::Ref seen = run_python(
      "import sys\nseen = []\nsys.unraisablehook = lambda u: seen.append(type(u.exc_value).__name__)\n"
      "class Unprintable:\n    def __str__(self):\n        raise ValueError('no')\n"
      "result = (seen, Unprintable())");
  ASSERT_TRUE(seen);
  expr::Value v = to_dynamic(PyTuple_GetItem(seen.get(), 1));
  EXPECT_EQ(expr::text_form(v), "<unprintable Unprintable object>");
  EXPECT_EQ(PyList_Size(PyTuple_GetItem(seen.get(), 0)), 1);
  run_python("import sys\nsys.unraisablehook = sys.__unraisablehook__\nresult = None");
  EXPECT_FALSE(PyErr_Occurred());
}

// Nesting beyond max_value_depth is kept as text; deeper still, the text
// itself cannot be had (Python's str() hits its own recursion limit).
TEST(ToDynamic, DeepNestingNeverOverflows) {
  py::Ref shallow = run_python("l = []\nfor _ in range(5): l = [l]\nresult = l");
  EXPECT_EQ(expr::text_form(to_dynamic(shallow.get())), "[[[[[[]]]]]]");

  py::Ref at_bound = run_python(("l = []\nfor _ in range(" + std::to_string(max_value_depth + 3) +
                                 "): l = [l]\nresult = l").c_str());
  expr::Value v = to_dynamic(at_bound.get());
  const expr::Value* inner = &v;
  std::size_t depth = 0;
  while (const expr::Array* a = inner->as_array()) {
    inner = &(*a)[0];
    ++depth;
  }
  EXPECT_EQ(depth, max_value_depth);
  ASSERT_TRUE(inner->as_string());
  EXPECT_EQ(*inner->as_string(), "[[[[]]]]");

  py::Ref deep = run_python(
      "import sys\nsys.unraisablehook = lambda u: None\nl = []\nfor _ in range(100000): l = [l]\n"
      "d = {}\nfor _ in range(100000): d = {'k': d}\nresult = [l, d]");
  ASSERT_TRUE(deep);
  expr::Value both = to_dynamic(deep.get());
  EXPECT_EQ(both.kind(), expr::Kind::Array);
  run_python("import sys\nsys.unraisablehook = sys.__unraisablehook__\nresult = None");
  EXPECT_FALSE(PyErr_Occurred());
}

TEST(PropsAsMap, OneEntryPerPropertyInKeyOrder) {
  py::Ref values = run_python("result = (None, [1, 'x'], 2**70)");
  PropertyMap properties;
  properties.assign("zeta", py::Ref::borrow(PyTuple_GetItem(values.get(), 0)));
  properties.assign("alpha", py::Ref::borrow(PyTuple_GetItem(values.get(), 1)));
  properties.assign("Mid", py::Ref::borrow(PyTuple_GetItem(values.get(), 2)));
  expr::Value map = props_as_map(properties);
  EXPECT_EQ(expr::text_form(map), "#{\"Mid\": 1180591620717411303424.0, \"alpha\": [1, \"x\"], \"zeta\": ()}");
  EXPECT_EQ(expr::text_form(props_as_map(PropertyMap())), "#{}");

  expr::Scope scope;
  scope.push("n", std::move(map));
  EXPECT_EQ(outcome(Evaluator().eval(scope, "n.zeta CONTAINS 'x' OR n.alpha CONTAINS 'x'")), "true");
}

}  // namespace
}  // namespace vantrel
