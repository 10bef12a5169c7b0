/*
 * Tests the where-condition pipeline. Evaluator::rewrite turns keyword syntax (AND, OR, NOT, XOR,
 * a single =, STARTS WITH, ENDS WITH, CONTAINS) into operators and function calls. compile and
 * eval run that text against a Scope of maps, and both must reach the same outcome. to_dynamic and
 * props_as_map turn Python values and node properties into expression values. The where operation
 * filters rows through execute_operations. Further tests check that long input is handled in
 * linear time and that a pending Ctrl-C stops rewriting, compiling and running.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "helpers.hpp"

#include "vantrel/graph/store.hpp"
#include "vantrel/query/run.hpp"
#include "vantrel/query/where.hpp"
#include "vantrel/utils/limits.hpp"

namespace vantrel {
namespace {

using testing_helpers::run_python;

// An input (a condition, or a Python expression) and what it must give.
struct Case {
  // The condition, Python expression or text to rewrite, and the rewritten text, "true"/"false",
  // error text, or kind plus text form it must give.
  const char* input;
  const char* expected;
};

// Lets gtest print a failing case by its input.
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.input; }

class Rewrite : public testing::TestWithParam<Case> {};
// rewrite works on the text alone, so ill-formed conditions still rewrite. The suites here show
// that quoted literals, escaped quotes and even an unclosed quote running to the end stay
// untouched. STARTS WITH, ENDS WITH and CONTAINS become starts_with, ends_with and contains only
// after a dotted path, with the two words one space apart and a single-quoted literal after them.
// Even then some literals, such as 'a-b' and '', leave the text as it is.
TEST_P(Rewrite, AppliesTheRules) { EXPECT_EQ(Evaluator().rewrite(GetParam().input), GetParam().expected); }

// Keywords match only as whole words, in any ASCII case: "ANDROID", "_AND" and "AND1" stay, while
// "(a)AND(b)" and even "n.and" change because their neighbours are not word characters. A lone =
// becomes ==, while ==, <=, >=, != and === are kept, and "a NOT= b" ends up as "a != b".
INSTANTIATE_TEST_SUITE_P(
    Keywords, Rewrite,
    testing::Values(
        Case{"n.age > 30 AND n.done = true", "n.age > 30 && n.done == true"},
        Case{"a and b And c AND d aNd e", "a && b && c && d && e"}, Case{"a OR b or c", "a || b || c"},
        Case{"NOT a", "! a"}, Case{"not(a)", "!(a)"}, Case{"a XOR b xor c", "a ^ b ^ c"},
        Case{"ANDROID ORDER n.color NOTE XORB", "ANDROID ORDER n.color NOTE XORB"},
        Case{"_AND AND_ AND1", "_AND AND_ AND1"}, Case{"(a)AND(b)", "(a)&&(b)"},
        Case{"n.and", "n.&&"}, Case{"\xC3\xA9" "AND \xC3\xA9 AND x", "\xC3\xA9" "AND \xC3\xA9 && x"},
        Case{"a\xE2\x80\x83" "AND\xE2\x80\x83" "b", "a\xE2\x80\x83&&\xE2\x80\x83" "b"},
        Case{"a = 1", "a == 1"}, Case{"a=1", "a==1"}, Case{"a == 1", "a == 1"},
        Case{"a <= 1", "a <= 1"}, Case{"a >= 1", "a >= 1"}, Case{"a != 1", "a != 1"},
        Case{"a === 1", "a === 1"}, Case{"= 1", "== 1"}, Case{"a =", "a =="},
        Case{"a NOT= b", "a != b"}, Case{"", ""}));

// Mend: rules 1 to 5 leave quoted literals as they are.
INSTANTIATE_TEST_SUITE_P(
    QuotedLiterals, Rewrite,
    testing::Values(
        Case{"n.title = 'War and Peace'", "n.title == 'War and Peace'"},
        Case{"n.t = \"a = b OR NOT c\"", "n.t == \"a = b OR NOT c\""},
        Case{"'it\\'s and' AND x", "'it\\'s and' && x"},
        Case{"\"say \\\"and\\\" = \" and 'x'", "\"say \\\"and\\\" = \" && 'x'"},
        Case{"'a \"and\" b' AND \"c 'or' d\" OR e", "'a \"and\" b' && \"c 'or' d\" || e"},
        Case{"'x'AND y", "'x'&& y"}, Case{"x AND'y'", "x &&'y'"}, Case{"a='b'", "a=='b'"},
        Case{"'a'='b'", "'a'=='b'"}, Case{"'<'=1", "'<'==1"}, Case{"'x'='='", "'x'=='='"},
        Case{"'\\\\' AND 'and'", "'\\\\' && 'and'"}, Case{"x AND 'open and", "x && 'open and"},
        Case{"x AND \"open ' and", "x && \"open ' and"},
        // rules 6 to 8 as well
        Case{"n.t = \"x CONTAINS 'y'\"", "n.t == \"x CONTAINS 'y'\""},
        Case{"\"n.x ENDS WITH 'z'\" AND x", "\"n.x ENDS WITH 'z'\" && x"},
        Case{"'a STARTS WITH 'b'", "'a STARTS WITH 'b'"},
        Case{"\"a\" CONTAINS 'b'", "\"a\" CONTAINS 'b'"},
        Case{"'a'b CONTAINS 'c'", "'a'contains(b, 'c')"}));

// Mend: keywords are ASCII letters in any case; no other character folds to one.
INSTANTIATE_TEST_SUITE_P(
    AsciiKeywords, Rewrite,
    testing::Values(Case{"x \xC5\xBFTARTS WITH 'a'", "x \xC5\xBFTARTS WITH 'a'"},
                    Case{"x STARTS WITH 'a' OR x CONTAIN\xC5\xBF 'b'", "starts_with(x, 'a') || x CONTAIN\xC5\xBF 'b'"},
                    Case{"a \xE2\x84\xAA AND b", "a \xE2\x84\xAA && b"}));

// Mend: rules 6 to 8 take a dotted path before the keyword.
INSTANTIATE_TEST_SUITE_P(
    TextKeywords, Rewrite,
    testing::Values(
        Case{"x STARTS WITH 'a'", "starts_with(x, 'a')"},
        Case{"n.name STARTS WITH 'A'", "starts_with(n.name, 'A')"},
        Case{"n.name starts with 'A'", "starts_with(n.name, 'A')"},
        Case{"a.b.c CONTAINS 'z'", "contains(a.b.c, 'z')"},
        Case{"n.name ENDS WITH 'a b'", "ends_with(n.name, 'a b')"},
        Case{"n.name Ends With 'x'", "ends_with(n.name, 'x')"},
        Case{"n.tags contains 'x'", "contains(n.tags, 'x')"},
        Case{"x  \t STARTS WITH  'a'", "starts_with(x, 'a')"},
        Case{"x STARTS  WITH 'a'", "x STARTS  WITH 'a'"}, Case{"x STARTSWITH 'a'", "x STARTSWITH 'a'"},
        Case{"x CONTAINS 'a-b'", "x CONTAINS 'a-b'"}, Case{"x CONTAINS ''", "x CONTAINS ''"},
        Case{"x CONTAINS \"a\"", "x CONTAINS \"a\""}, Case{"x CONTAINS y", "x CONTAINS y"},
        Case{"n. name CONTAINS 'a'", "n. contains(name, 'a')"},
        Case{"n.name STARTS WITH 'A' AND n.age > 3", "starts_with(n.name, 'A') && n.age > 3"},
        Case{"n.a CONTAINS 'x' OR n.b CONTAINS 'y'", "contains(n.a, 'x') || contains(n.b, 'y')"},
        Case{"n.\xE5\x90\x8D CONTAINS '\xC3\xA9 x'", "contains(n.\xE5\x90\x8D, '\xC3\xA9 x')"},
        Case{"n.name STARTS WITH 'and'", "starts_with(n.name, 'and')"},
        // The leading look-behind: a path never starts right after a full stop.
        Case{"(n).name STARTS WITH 'A'", "(n).name STARTS WITH 'A'"},
        Case{"n[0].name CONTAINS 'A'", "n[0].name CONTAINS 'A'"}));

// Folds a Result<bool> into one comparable string: "true", "false" or the error text.
std::string outcome(const Result<bool>& r) {
  if (!r) return error_text(r.error());
  return *r ? "true" : "false";
}

// Builds a fresh scope on each call, with two variables. n is a map holding a string, an int, a
// bool, an array and an empty value under "none"; e holds a float. reserve(2) matches the two
// pushes.
expr::Scope row() {
  expr::Scope scope;
  scope.reserve(2);
  scope.push("n", expr::Map({{"name", "Ann"}, {"age", 31}, {"title", "War and Peace"}, {"done", true},
                             {"tags", expr::Array{"red", "blue"}}, {"none", {}}}));
  scope.push("e", expr::Map({{"weight", 2.5}}));
  return scope;
}

// "true", "false" or the error text.
class Condition : public testing::TestWithParam<Case> {};

// Each case runs twice, once by eval on the raw text and once by compile followed by eval on the
// program, so both paths must agree, errors included.
TEST_P(Condition, GivesTheExpectedOutcome) {
  Evaluator evaluator;
  EXPECT_EQ(outcome(evaluator.eval(row(), GetParam().input)), GetParam().expected);
  // compile once, run per row: the same outcome
  auto program = evaluator.compile(GetParam().input);
  // When compile fails there is no program to run, so its error text is compared directly.
  EXPECT_EQ(program ? outcome(evaluator.eval(*program, row())) : error_text(program.error()), GetParam().expected);
}

// Positions refer to the text as written. In "n.age > 30 AND m.x = 1", column 16 is the m,
// although the rewrite shortens AND to && and moves it to 15. n.age STARTS WITH '3' is true for
// age 31, and a missing or empty value gives false rather than an error.
INSTANTIATE_TEST_SUITE_P(
    Rows, Condition,
    testing::Values(
        Case{"n.age > 30 AND n.done = true", "true"}, Case{"n.age > 30 and n.name = 'Bob'", "false"},
        Case{"n.title = 'War and Peace'", "true"}, Case{"NOT (n.age > 40)", "true"},
        Case{"n.age > 40 OR e.weight < 3", "true"}, Case{"n.done XOR e.weight > 2", "false"},
        Case{"n.name STARTS WITH 'A'", "true"}, Case{"n.name ENDS WITH 'nn'", "true"},
        Case{"n.name CONTAINS 'x'", "false"}, Case{"n.tags CONTAINS 'blue'", "true"},
        Case{"n.age STARTS WITH '3'", "true"}, Case{"n.none STARTS WITH 'A'", "false"},
        Case{"n.missing CONTAINS 'A'", "false"}, Case{"n.missing = ()", "true"},
        Case{"n.age = '31'", "false"}, Case{"n.age < 'x'", "false"},
        Case{"e.weight = 2.5 AND n.age != 30", "true"}, Case{"len(n.tags) = 2", "true"},
        Case{"n.name.lower() = 'ann'", "true"}, Case{"n.age", "Evaluation Error: 'expected a bool result, got int'"},
        Case{"n.name", "Evaluation Error: 'expected a bool result, got string'"},
        Case{"n.none", "Evaluation Error: 'expected a bool result, got unit'"},
        Case{"n", "Evaluation Error: 'expected a bool result, got map'"},
        Case{"", "Evaluation Error: 'expected an expression, found end of text at column 1'"},
        Case{"n.age >", "Evaluation Error: 'expected an expression, found end of text at column 8'"},
        Case{"m.x = 1", "Evaluation Error: 'unknown variable 'm' at column 1'"},
        // positions count in the condition as written, before the rewrite
        Case{"n.age > 30 AND m.x = 1", "Evaluation Error: 'unknown variable 'm' at column 16'"},
        Case{"a AND b AND c +", "Evaluation Error: 'expected an expression, found end of text at column 16'"},
        Case{"n.age = 31 AND n.age / 0 = 1", "Evaluation Error: 'division by zero at column 22'"},
        Case{"n.age = 31 AND 'x' = 1 AND n.name @", "Evaluation Error: 'unexpected character '@' at column 35'"},
        Case{"n.name CONTAINS 'A' AND 1", "Evaluation Error: ''&&' needs bool operands, not int at column 21'"},
        Case{"n.x STARTS WITH 'a' STARTS WITH 'b'",
                 "Evaluation Error: 'unexpected 'STARTS' at column 21'"},
        Case{"NOT n.age > 3", "Evaluation Error: ''!' needs a bool, not int at column 1'"},
        Case{"n.age = 31 AND n.age = = 31", "Evaluation Error: 'expected an expression, found '==' at column 24'"}));

// Mend: a condition that does not compile is reported before any row is seen.
TEST(Evaluator, CompileErrorsNeedNoRow) {
  // compile alone catches syntax errors. The unknown variable nobody only shows up in eval, once a
  // scope is there to look it up in.
  Evaluator evaluator;
  auto bad = evaluator.compile("n.age > > 3");
  ASSERT_FALSE(bad);
  EXPECT_EQ(error_text(bad.error()), "Evaluation Error: 'expected an expression, found '>' at column 9'");
  auto good = evaluator.compile("n.age > nobody.x");
  ASSERT_TRUE(good);  // run-time errors still need a row
  EXPECT_EQ(outcome(evaluator.eval(*good, row())), "Evaluation Error: 'unknown variable 'nobody' at column 9'");
}

// The evaluator that receives the move must answer the same condition correctly on repeated calls.
TEST(Evaluator, IsMovableAndReusable) {
  Evaluator first;
  Evaluator second = std::move(first);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(outcome(second.eval(row(), "n.age = 31")), "true");
}

// rewrite passes the invalid byte through unchanged, and the compiler reports it at column 7, the
// position just after "a AND ".
TEST(Evaluator, IllFormedTextIsReportedByTheCompiler) {
  Evaluator evaluator;
  EXPECT_EQ(evaluator.rewrite("a AND \xFF"), "a AND \xFF");
  EXPECT_EQ(outcome(evaluator.eval(row(), "a AND \xFF")), "Evaluation Error: 'invalid UTF-8 at column 7'");
}

// 200000 ".a" segments and a 400000-letter word each come before a keyword followed by x rather
// than a literal, so no rule applies and the text must come back unchanged. A rescanning rule
// would take quadratic time here. The 100001-term chain checks that compile and eval cope with a
// very long flat conjunction.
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

// Long rewrites, parses and runs stop at a signal whose handler raises, as Ctrl-C does.
TEST(Evaluator, LongWorkStopsAtASignal) {
  // PyErr_SetInterrupt makes SIGINT pending before the work starts. The result is true only when
  // the work throws Interrupted with KeyboardInterrupt set as the Python error.
  auto stops = [](auto&& work) {
    PyErr_SetInterrupt();
    bool interrupted = false;
    try {
      work();
    } catch (const Interrupted&) {
      interrupted = PyErr_ExceptionMatches(PyExc_KeyboardInterrupt);
    }
    PyErr_CheckSignals();  // a signal left pending would stop a later test
    PyErr_Clear();
    return interrupted;
  };
  // Each text gets 100000 extra terms, so rewriting, parsing and running all take many steps.
  std::string words, sum = "1";
  for (int i = 0; i < 100000; ++i) {
    words += "true AND ";
    sum += " + 1";
  }
  words += "true";
  sum += " > 0";
  Evaluator evaluator;
  EXPECT_TRUE(stops([&] { evaluator.rewrite(words); }));
  // expr::Program::compile is tested directly as well as through the evaluator.
  EXPECT_TRUE(stops([&] { (void)expr::Program::compile(sum); }));
  auto program = evaluator.compile(sum);
  ASSERT_TRUE(program);
  EXPECT_TRUE(stops([&] { (void)evaluator.eval(*program, row()); }));
  // After the interrupt is cleared, the same program runs through to true, so a stopped run leaves
  // it reusable.
  EXPECT_EQ(outcome(evaluator.eval(*program, row())), "true");
}

// Conditions from the language's tokens, the keywords and stray characters:
// every one gives true, false or an evaluation error with a position (or
// naming the kind of a result that is not a bool).
TEST(Evaluator, RandomConditions) {
  // The tokens mix valid pieces, lone quotes, unbalanced brackets and stray characters, so the
  // random conditions hit parser errors as well as results.
  const char* tokens[] = {"n.age", "n.name", "n.tags", "n.none", "e", "x", " AND ", " and ", " OR ", " NOT ", "XOR",
                          "=", "==", "!=", "<", ">=", "!", "-", "+", "*", "/", "%", "&", "|", "^", " STARTS WITH ",
                          " ENDS WITH ", " CONTAINS ", "'a'", "'War and Peace'", "\"x = y\"", "'", "\"", "\\",
                          "(", ")", "[", "]", "#{", "}", ",", ":", ".", "1", "2.5", "0", "true", "()", "len(",
                          "lower(", "min(", "to_int(", " ", "\xC3\xA9", "@", "\t"};
  constexpr std::size_t count = sizeof tokens / sizeof tokens[0];
  // The fixed seed gives the same 20000 conditions on every run, so a failure repeats.
  std::mt19937 random(99);
  Evaluator evaluator;
  expr::Scope scope = row();
  int decided = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    // Each condition has 0 to 9 pieces, so the empty condition is among the inputs. About one
    // piece in eight is a random printable ASCII character (0x20 to 0x7E) instead of a token.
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
    // Any failure must be an EvaluationError whose message either gives a column or names the
    // non-bool kind. The failing text is printed with it.
    ASSERT_TRUE(std::holds_alternative<err::EvaluationError>(r.error())) << text;
    const std::string& message = std::get<err::EvaluationError>(r.error()).message;
    EXPECT_TRUE(message.find(" at column ") != std::string::npos ||
                message.starts_with("expected a bool result, got "))
        << text << " -> " << message;
  }
  // At least one random condition must reach true or false, so the loop does not only exercise
  // error paths.
  EXPECT_GT(decided, 0);
}

// to_dynamic: a Python value's kind and text form.
// Unraisable reports go to a silent hook meanwhile.
std::string converted(const char* python_expression) {
  // The prelude silences the unraisable hook and defines Unprintable, whose str() raises. It also
  // defines subclasses of int, float, str, list and dict, which the cases expect to convert like
  // their bases.
  std::string code = "import sys\nsys.unraisablehook = lambda u: None\nclass Unprintable:\n    def __str__(self):\n        raise ValueError('no')\n"
                     "class I(int): pass\nclass F(float): pass\nclass S(str): pass\nclass L(list): pass\n"
                     "class D(dict): pass\nresult = " +
                     std::string(python_expression);
  py::Ref value = run_python(code.c_str());
  if (!value) return "<python failed>";
  auto v = to_dynamic(value.get(), "v");
  run_python("import sys\nsys.unraisablehook = sys.__unraisablehook__\nresult = None");
  if (!v) return error_debug(v.error());
  return std::string(v->kind_name()) + " " + expr::text_form(*v);
}

// A conversion that must succeed.
expr::Value dynamic(PyObject* value) {
  // A failed conversion is recorded as a test failure, and an empty Value comes back so the test
  // can go on.
  auto v = to_dynamic(value, "v");
  EXPECT_TRUE(v) << error_debug(v.error());
  return v ? std::move(*v) : expr::Value();
}

class ToDynamic : public testing::TestWithParam<Case> {};
TEST_P(ToDynamic, Converts) { EXPECT_EQ(converted(GetParam().input), GetParam().expected); }

// Ints that fit in 64 signed bits stay ints, while 2**63 and larger become floats. Tuples, bytes
// and frozensets become their str() text. Map keys become text and a later key with the same text
// wins, so {1: 'x', '1': 'y'} keeps "y". Keys print sorted, as D(z=1, a=...) shows.
INSTANTIATE_TEST_SUITE_P(
    Values, ToDynamic,
    testing::Values(
        Case{"None", "unit ()"}, Case{"True", "bool true"}, Case{"False", "bool false"},
        Case{"0", "int 0"}, Case{"-5", "int -5"}, Case{"2**63 - 1", "int 9223372036854775807"},
        Case{"-2**63", "int -9223372036854775808"}, Case{"2**63", "float 9223372036854775808.0"},
        Case{"2**70", "float 1180591620717411303424.0"}, Case{"-2**70", "float -1180591620717411303424.0"},
        Case{"I(7)", "int 7"},
        Case{"1.5", "float 1.5"}, Case{"F(2.0)", "float 2.0"}, Case{"float('nan')", "float nan"},
        Case{"'x y'", "string x y"}, Case{"S('s')", "string s"}, Case{"'\\ud800'", "string "},
        Case{"'\\u00e9'", "string \xC3\xA9"}, Case{"[1, 'a', None, [True]]", "array [1, \"a\", (), [true]]"},
        Case{"L([1])", "array [1]"}, Case{"(1, 2)", "string (1, 2)"}, Case{"b'ab'", "string b'ab'"},
        Case{"{1: 'a', 'b': 2}", "map #{\"1\": \"a\", \"b\": 2}"},
        Case{"{1: 'x', '1': 'y'}", "map #{\"1\": \"y\"}"}, Case{"{'1': 'y', 1: 'x'}", "map #{\"1\": \"x\"}"},
        Case{"D(z=1, a=[{}])", "map #{\"a\": [#{}], \"z\": 1}"}, Case{"{(1, 2): 3}", "map #{\"(1, 2)\": 3}"},
        Case{"{'\\ud800': 1}", "map #{\"\": 1}"}, Case{"frozenset()", "string frozenset()"},
        Case{"Unprintable()", "string <unprintable Unprintable object>"},
        Case{"[Unprintable()]", "array [\"<unprintable Unprintable object>\"]"},
        Case{"{Unprintable(): 1}", "map #{\"<unprintable Unprintable object>\": 1}"}));

// A container inside itself converts to its str() text there.
INSTANTIATE_TEST_SUITE_P(
    Cycles, ToDynamic,
    testing::Values(Case{"(lambda l: (l.append(l), l)[1])([1])", "array [1, \"[1, [...]]\"]"},
                    Case{"(lambda l: (l.extend([l, l]), l)[1])([])", "array [\"[[...], [...]]\", \"[[...], [...]]\"]"},
                    Case{"(lambda d: (d.update(me=d), d)[1])({})", "map #{\"me\": \"{'me': {...}}\"}"}));

// 10**400 is beyond what a double can hold, so it becomes its 401-digit text instead of a float.
TEST(ToDynamic, IntsBeyondFloatsBecomeTheirDigits) {
  EXPECT_EQ(converted("10**400"), "string 1" + std::string(400, '0'));
}

// The hook records the type of each exception it receives. The conversion must still give the
// placeholder text, the hook must have run exactly once, and no Python error may be left set.
TEST(ToDynamic, ReportsUnprintableValuesToTheUnraisableHook) {
  py::Ref seen = run_python(
      "import sys\nseen = []\nsys.unraisablehook = lambda u: seen.append(type(u.exc_value).__name__)\n"
      "class Unprintable:\n    def __str__(self):\n        raise ValueError('no')\n"
      "result = (seen, Unprintable())");
  ASSERT_TRUE(seen);
  expr::Value v = dynamic(PyTuple_GetItem(seen.get(), 1));
  EXPECT_EQ(expr::text_form(v), "<unprintable Unprintable object>");
  EXPECT_EQ(PyList_Size(PyTuple_GetItem(seen.get(), 0)), 1);
  run_python("import sys\nsys.unraisablehook = sys.__unraisablehook__\nresult = None");
  EXPECT_FALSE(PyErr_Occurred());
}

// Nesting beyond max_value_depth is kept as text; deeper still, the text
// itself cannot be had (Python's str() hits its own recursion limit).
TEST(ToDynamic, DeepNestingNeverOverflows) {
  // Five wraps around an empty list give six nested lists, all converted as arrays.
  py::Ref shallow = run_python("l = []\nfor _ in range(5): l = [l]\nresult = l");
  EXPECT_EQ(expr::text_form(dynamic(shallow.get())), "[[[[[[]]]]]]");

  // With max_value_depth + 3 wraps there are max_value_depth + 4 lists. The first max_value_depth
  // become arrays, and the remaining four are kept as the text "[[[[]]]]".
  py::Ref at_bound = run_python(("l = []\nfor _ in range(" + std::to_string(max_value_depth + 3) +
                                 "): l = [l]\nresult = l").c_str());
  expr::Value v = dynamic(at_bound.get());
  const expr::Value* inner = &v;
  std::size_t depth = 0;
  // Walks down first elements, counting arrays until a value that is not an array is reached.
  while (const expr::Array* a = inner->as_array()) {
    inner = &(*a)[0];
    ++depth;
  }
  EXPECT_EQ(depth, max_value_depth);
  ASSERT_TRUE(inner->as_string());
  EXPECT_EQ(*inner->as_string(), "[[[[]]]]");

  // At 100000 levels even str() fails, with the unraisable hook silenced. The test asks only that
  // the outer value is an Array and that no Python error is left set.
  py::Ref deep = run_python(
      "import sys\nsys.unraisablehook = lambda u: None\nl = []\nfor _ in range(100000): l = [l]\n"
      "d = {}\nfor _ in range(100000): d = {'k': d}\nresult = [l, d]");
  ASSERT_TRUE(deep);
  expr::Value both = dynamic(deep.get());
  EXPECT_EQ(both.kind(), expr::Kind::Array);
  run_python("import sys\nsys.unraisablehook = sys.__unraisablehook__\nresult = None");
  EXPECT_FALSE(PyErr_Occurred());
}

// A list or dict reached again is converted again (the Python tests show the
// bound on what that may expand into).
INSTANTIATE_TEST_SUITE_P(
    Sharing, ToDynamic,
    testing::Values(Case{"(lambda l: [l, l, [l]])([1, 2])", "array [[1, 2], [1, 2], [[1, 2]]]"},
                    Case{"(lambda d: {'a': d, 'b': [d]})({'k': None})",
                         "map #{\"a\": #{\"k\": ()}, \"b\": [#{\"k\": ()}]}"}));

// A request to stop raised by a str() is handed back as it is, never to the unraisable hook.
TEST(ToDynamic, PassesOnARequestToStopFromAStr) {
  // The KeyboardInterrupt raised by str() on a dict key nested inside a list comes back as a
  // StopRequest error, with the Python error indicator cleared.
  py::Ref value = run_python(
      "class Stop:\n    def __str__(self):\n        raise KeyboardInterrupt\nresult = [1, {Stop(): 2}]");
  auto stopped = to_dynamic(value.get(), "v");
  ASSERT_FALSE(stopped);
  EXPECT_EQ(error_debug(stopped.error()), "StopRequest { name: \"KeyboardInterrupt\" }");
  EXPECT_FALSE(PyErr_Occurred());
}

// The four properties are None, a list, an int too large for 64 bits, and an object whose str()
// raises KeyboardInterrupt.
TEST(PropsAsMap, ConvertsWhatTheConditionReads) {
  py::Ref values = run_python("class Stop:\n    def __str__(self):\n        raise KeyboardInterrupt\n"
                              "result = (None, [1, 'x'], 2**70, Stop())");
  PropertyMap properties;
  properties.assign("zeta", py::Ref::borrow(PyTuple_GetItem(values.get(), 0)));
  properties.assign("alpha", py::Ref::borrow(PyTuple_GetItem(values.get(), 1)));
  properties.assign("Mid", py::Ref::borrow(PyTuple_GetItem(values.get(), 2)));
  properties.assign("stop", py::Ref::borrow(PyTuple_GetItem(values.get(), 3)));
  std::vector<PropertyEntry> entries = property_entries_of(properties);
  auto text = [&](expr::Reads::Variable reads) {
    // Each Reads::Variable gives the name, whether the whole variable is read, and the keys read
    // by name.
    auto map = props_as_map(entries, read_variable(reads));
    return map ? expr::text_form(*map) : error_debug(map.error());
  };
  // by name, in key order; a name the element lacks is left out
  EXPECT_EQ(text({"n", false, {"alpha", "gone", "zeta"}}), "#{\"alpha\": [1, \"x\"], \"zeta\": ()}");
  EXPECT_EQ(text({"n", false, {}}), "#{}");
  // whole, every property: the one whose str() stops the run is reached too
  EXPECT_EQ(text({"n", true, {}}), "StopRequest { name: \"KeyboardInterrupt\" }");
  properties.assign("stop", py::Ref::borrow(Py_None));
  // After the stopping value is replaced by None, a whole read succeeds and lists keys in byte
  // order, so "Mid" comes before "alpha" because uppercase sorts first.
  entries = property_entries_of(properties);
  EXPECT_EQ(text({"n", true, {}}),
            "#{\"Mid\": 1180591620717411303424.0, \"alpha\": [1, \"x\"], \"stop\": (), \"zeta\": ()}");
  expr::Reads::Variable whole{"n", true, {}};
  // An empty Properties gives an empty map even for a whole read.
  EXPECT_EQ(expr::text_form(*props_as_map(Properties(), read_variable(whole))), "#{}");
}

// The where operation: rows binding n to nodes whose property k is 0, 1, ...
struct WhereOperation : ::testing::Test {
  // The graph has no constants; rows is what execute_operations filters in place.
  Graph graph{ConstantsMap{}};
  Rows rows;

  // Each row binds n to a new node with its own type T0, T1, ... and k set to the row's index, so
  // ks shows which rows survived.
  void bind(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      PropertyMap properties;
      properties.assign("k", py::Ref::steal(PyLong_FromSize_t(i)));
      MatchRow row;
      row.bindings.set("n", *Node::create(Type::variable("T" + std::to_string(i)), nullptr, std::move(properties)));
      rows.push_back(std::move(row));
    }
  }

  std::string run(const char* condition) {
    OperationVector operations;
    // A single Where operation: execute_operations runs it over rows, and the result becomes "ok"
    // or the error text.
    operations.push_back(std::make_unique<const QueryOperation>(op::Where{condition}));
    auto done = execute_operations(graph, rows, OperationList{&operations, operations.size()});
    return done ? "ok" : error_text(done.error());
  }

  // The k of every row, in row order.
  std::vector<long> ks() {
    std::vector<long> out;
    // k is read back through the bound node's result properties as a Python int.
    for (const MatchRow& row : rows)
      out.push_back(PyLong_AsLong(find_property(result_properties(*row.bindings.find("n")), "k")));
    return out;
  }
};

// The filters stack. The second run sees only 0, 2 and 4, of which only 2 satisfies 0 < k < 4, and
// "false" then empties the rows.
TEST_F(WhereOperation, KeepsTheRowsThatHoldInTheirOrder) {
  bind(6);
  EXPECT_EQ(run("n.k % 2 = 0"), "ok");
  EXPECT_EQ(ks(), (std::vector<long>{0, 2, 4}));
  EXPECT_EQ(run("n.k > 0 AND n.k < 4"), "ok");
  EXPECT_EQ(ks(), (std::vector<long>{2}));
  EXPECT_EQ(run("false"), "ok");
  EXPECT_TRUE(rows.empty());
}

// Every row is decided before any is dropped.
TEST_F(WhereOperation, AnErrorLeavesEveryRow) {
  // At k = 3 the divisor 3 - n.k is zero, giving an error at column 4 (the slash), yet rows 0 to
  // 2, already decided, are kept as well. The list index yields an int at k = 3, again leaving all
  // six rows.
  bind(6);
  EXPECT_EQ(run("10 / (3 - n.k) > 0"), "Evaluation Error: 'division by zero at column 4'");
  EXPECT_EQ(ks(), (std::vector<long>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(run("[true, false, true, 1][n.k]"), "Evaluation Error: 'expected a bool result, got int'");
  EXPECT_EQ(ks(), (std::vector<long>{0, 1, 2, 3, 4, 5}));
}

// With no rows, a syntax error is still reported, while a condition that would fail at run time
// succeeds because nothing is evaluated.
TEST_F(WhereOperation, CompilesBeforeLookingAtRows) {
  EXPECT_EQ(run("n.k >"), "Evaluation Error: 'expected an expression, found end of text at column 6'");
  EXPECT_EQ(run("nobody.k / 0"), "ok");  // run-time errors need a row
  EXPECT_TRUE(rows.empty());
}

TEST_F(WhereOperation, RowsWithoutBindingsHaveAnEmptyScope) {
  // Two default rows have no bindings, so n is unknown to them, while a constant condition keeps
  // both rows.
  rows.resize(2);
  EXPECT_EQ(run("n.k = 1"), "Evaluation Error: 'unknown variable 'n' at column 1'");
  EXPECT_EQ(run("true"), "ok");
  EXPECT_EQ(rows.size(), 2u);
}

}  // namespace
}  // namespace vantrel
