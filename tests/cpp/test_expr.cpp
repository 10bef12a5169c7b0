/*
 * Tests the expression language by compiling text with Program::compile, running it against a
 * Scope and comparing a result or error with an expected string. The helpers show and run turn
 * either stage's outcome into one "kind text" or "error: message" string, so the parameterised
 * Evaluates suites pair a text with that string. TextForm checks value rendering directly, and
 * ReadsOf checks which variables and members a compiled program reports reading. The remaining
 * tests cover scope shadowing, reuse of one program across scopes, column remapping, Map key
 * order, the nesting bound and stack use, and a random token fuzz that only demands a value or an
 * error carrying a column.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "helpers.hpp"
#include "vantrel/expr/program.hpp"
#include "vantrel/expr/value.hpp"
#include "vantrel/utils/limits.hpp"

namespace vantrel::expr {
namespace {

// "kind text" of the result, or "error: message".
std::string show(const std::expected<Value, Error>& r) {
  // A failed run yields the message with no kind prefix, so every expected error string starts
  // with "error: ".
  if (!r) return "error: " + r.error().message;
  // The kind name comes first, then the rendered value: an int 3 gives "int 3". A top-level string
  // renders unquoted ("string a'b"), while strings nested in arrays or maps are quoted.
  return std::string(r->kind_name()) + " " + text_form(*r);
}

// Built anew on every call, so no test can see another's changes. "n" holds one entry of each
// kind, including a unit under "none" and a nested map. "m" is an empty map. Cases depend on these
// exact values, such as n.age being 31 and n.tags holding two strings.
Scope sample_scope() {
  Scope scope;
  // The bare {} for "none" becomes a unit value, which is why "n.none" evaluates to "unit ()".
  scope.push("n", Map({{"name", "Ann"}, {"age", 31}, {"score", 2.5}, {"tags", Array{"a", "b"}}, {"none", {}},
                       {"inner", Map({{"x", 1}})}}));
  scope.push("m", Map());
  return scope;
}

// The default argument is evaluated on each call, so each case gets a fresh sample scope. Compile
// and run errors share the same "error: " prefix, so an expected string does not show which stage
// failed.
std::string run(std::string_view text, const Scope& scope = sample_scope()) {
  auto program = Program::compile(text);
  // A compile error is formatted like a run error here, keeping both comparable with the same
  // expected strings.
  if (!program) return "error: " + program.error().message;
  return show(program->run(scope));
}

// Plain C strings let the cases sit directly in testing::Values lists. expected uses show's
// format.
struct Case {
  const char* text;
  const char* expected;
};

// Prints only the expression text, so gtest names a failing parameter by its source rather than by
// raw struct bytes.
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.text; }

class Evaluates : public testing::TestWithParam<Case> {};
TEST_P(Evaluates, ToExpected) { EXPECT_EQ(run(GetParam().text), GetParam().expected); }

// Trailing commas are allowed in arrays, map keys come out sorted with the later duplicate
// winning, and floats always render with a '.' or exponent ("1e3" shows as "1000.0"). The most
// negative int literal is accepted whole here, although 9223372036854775808 alone is rejected as
// too large in CompileErrors. Leading whitespace, including a non-ASCII space, is skipped.
INSTANTIATE_TEST_SUITE_P(
    Literals, Evaluates,
    testing::Values(Case{"42", "int 42"}, Case{"4.5", "float 4.5"}, Case{"1e3", "float 1000.0"},
                    Case{"2.5E-3", "float 0.0025"}, Case{"'a\\'b'", "string a'b"}, Case{"\"a\\\"b\"", "string a\"b"},
                    Case{"'\\n\\t\\\\'", "string \n\t\\"}, Case{"'\\u{e9}\\u{1F600}'", "string \xC3\xA9\xF0\x9F\x98\x80"},
                    Case{"\"it's\"", "string it's"}, Case{"true", "bool true"}, Case{"false", "bool false"},
                    Case{"()", "unit ()"}, Case{"( )", "unit ()"}, Case{"[]", "array []"},
                    Case{"[1, 'x', [()],]", "array [1, \"x\", [()]]"}, Case{"#{}", "map #{}"},
                    Case{"#{b: 1, \"a\": 'x'}", "map #{\"a\": \"x\", \"b\": 1}"},
                    Case{"#{a: 1, a: 2}", "map #{\"a\": 2}"}, Case{"-9223372036854775808", "int -9223372036854775808"},
                    Case{"9223372036854775807", "int 9223372036854775807"}, Case{" \t\n1\xE2\x80\x83", "int 1"}));

// Integer / and % truncate toward zero: -7 / 2 is -3 and -7 % 3 is -1. The operators &, | and ^
// work on both bools and ints (5 & 3 is 1). An int mixed with a float gives a float. With a string
// on either side, '+' appends the other operand's text form, working left to right, so "1 + 2 +
// 'a'" first adds to 3 and then gives "3a".
INSTANTIATE_TEST_SUITE_P(
    Operators, Evaluates,
    testing::Values(
        Case{"true || false", "bool true"}, Case{"false || false", "bool false"}, Case{"true && false", "bool false"},
        Case{"true && true && true", "bool true"}, Case{"!true", "bool false"}, Case{"!!true", "bool true"},
        Case{"true ^ true", "bool false"}, Case{"true ^ false", "bool true"}, Case{"true & false", "bool false"},
        Case{"false | true", "bool true"}, Case{"5 & 3", "int 1"}, Case{"5 | 3", "int 7"}, Case{"5 ^ 3", "int 6"},
        Case{"1 == 1", "bool true"}, Case{"1 != 1", "bool false"}, Case{"1 < 2", "bool true"},
        Case{"2 <= 2", "bool true"}, Case{"1 > 2", "bool false"}, Case{"2 >= 3", "bool false"},
        Case{"1 + 2", "int 3"}, Case{"1 - 2", "int -1"}, Case{"3 * 4", "int 12"}, Case{"7 / 2", "int 3"},
        Case{"-7 / 2", "int -3"}, Case{"7 % 3", "int 1"}, Case{"-7 % 3", "int -1"}, Case{"7.0 / 2", "float 3.5"},
        Case{"1 + 0.5", "float 1.5"}, Case{"7.5 % 2", "float 1.5"}, Case{"1.0 / 0", "float inf"},
        Case{"-1.0 / 0", "float -inf"}, Case{"0.0 / 0", "float nan"}, Case{"-(2)", "int -2"},
        Case{"-2.5", "float -2.5"}, Case{"--2", "int 2"}, Case{"'a' + 1", "string a1"},
        Case{"1 + 'a'", "string 1a"}, Case{"'a' + 1.0", "string a1.0"}, Case{"'a' + ()", "string a()"},
        Case{"'x' + [1, 'y']", "string x[1, \"y\"]"}, Case{"'x' + #{k: 'v'}", "string x#{\"k\": \"v\"}"},
        Case{"'a' + 'b' + 1 + 2", "string ab12"}, Case{"1 + 2 + 'a'", "string 3a"}));

// Traced from the cases: || binds loosest, then &&, |, ^, &, then comparisons. Next come + and -,
// then *, / and %, then prefix operators, and postfix member and index steps bind tightest. So "1
// | 2 ^ 3 & 1" is 1 | (2 ^ (3 & 1)) = 1 | 3 = 3, and "-n.age" negates the member. Comparisons run
// left to right: "1 < 2 < 3" becomes true < 3, which is false because bool and int do not order.
INSTANTIATE_TEST_SUITE_P(
    Precedence, Evaluates,
    testing::Values(Case{"1 + 2 * 3", "int 7"}, Case{"(1 + 2) * 3", "int 9"}, Case{"10 - 2 - 3", "int 5"},
                    Case{"100 / 10 / 5", "int 2"}, Case{"2 * 3 % 4", "int 2"}, Case{"-2 * 3", "int -6"},
                    Case{"true || false && false", "bool true"}, Case{"(true || false) && false", "bool false"},
                    Case{"1 < 2 == true", "bool true"}, Case{"!true == false", "bool true"},
                    Case{"1 | 2 ^ 3 & 1", "int 3"}, Case{"true | false == false", "bool true"},
                    Case{"1 + 1 == 2 && 2 * 2 > 3", "bool true"}, Case{"1 < 2 < 3", "bool false"},
                    Case{"-n.age", "int -31"}, Case{"!n.tags.contains('a')", "bool false"},
                    Case{"[1, 2][0] + 1", "int 2"}, Case{"-[1, 2][1]", "int -2"}));

// The right operand of a decided && or || is never evaluated.
INSTANTIATE_TEST_SUITE_P(
    ShortCircuit, Evaluates,
    testing::Values(Case{"false && 1 / 0 == 1", "bool false"}, Case{"true || nobody.home", "bool true"},
                    Case{"false && 1", "bool false"}, Case{"true || 1", "bool true"},
                    Case{"true && false && 1", "bool false"}, Case{"false || true || 1", "bool true"},
                    Case{"true && 1", "error: '&&' needs bool operands, not int at column 6"},
                    Case{"false || 'x'", "error: '||' needs bool operands, not string at column 7"},
                    Case{"1 && true", "error: '&&' needs bool operands, not int at column 3"},
                    Case{"true && true && ()", "error: '&&' needs bool operands, not unit at column 14"},
                    Case{"!1", "error: '!' needs a bool, not int at column 1"},
                    Case{"false ^ 1 / 0 == 1", "error: division by zero at column 11"}));

// == between kinds is false (numbers compare as numbers); ordering between
// kinds that do not compare is false both ways, never an error.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Evaluates,
    testing::Values(
        Case{"1 == 1.0", "bool true"}, Case{"1 != 1.0", "bool false"}, Case{"1 == '1'", "bool false"},
        Case{"1 != '1'", "bool true"}, Case{"() == ()", "bool true"}, Case{"() == false", "bool false"},
        Case{"0 == false", "bool false"}, Case{"'' == ()", "bool false"}, Case{"[] == #{}", "bool false"},
        Case{"[1, [2]] == [1.0, [2]]", "bool true"}, Case{"[1, 2] == [2, 1]", "bool false"},
        Case{"#{a: 1, b: [2]} == #{b: [2], a: 1.0}", "bool true"}, Case{"#{a: 1} == #{b: 1}", "bool false"},
        Case{"'a' < 'b'", "bool true"}, Case{"'b' < 'ab'", "bool false"}, Case{"'\xC3\xA9' > 'z'", "bool true"},
        Case{"'a' < 1", "bool false"}, Case{"'a' >= 1", "bool false"}, Case{"1 < 'a'", "bool false"},
        Case{"true < false", "bool false"}, Case{"false < true", "bool false"}, Case{"true <= true", "bool false"},
        Case{"[1] < [2]", "bool false"}, Case{"() < ()", "bool false"}, Case{"() >= ()", "bool false"},
        Case{"#{} <= #{}", "bool false"}, Case{"1 < 1.5", "bool true"}, Case{"2.5 >= 2", "bool true"},
        Case{"0.0 / 0 == 0.0 / 0", "bool false"}, Case{"0.0 / 0 != 0.0 / 0", "bool true"},
        Case{"0.0 / 0 < 1", "bool false"}, Case{"1 >= 0.0 / 0", "bool false"},
        Case{"9007199254740993 == 9007199254740992.0", "bool false"},
        Case{"9007199254740993 > 9007199254740992.0", "bool true"},
        Case{"9007199254740992 == 9007199254740992.0", "bool true"},
        Case{"9223372036854775807 < 9223372036854775808.0", "bool true"},
        Case{"-9223372036854775808 == -9223372036854775808.0", "bool true"},
        Case{"-9223372036854775808 > -1e300", "bool true"}, Case{"-1 < -0.5", "bool true"},
        Case{"-1 > -1.5", "bool true"}, Case{"0 == -0.0", "bool true"}));

// Integer arithmetic is checked.
INSTANTIATE_TEST_SUITE_P(
    Checked, Evaluates,
    testing::Values(
        Case{"9223372036854775807 + 1", "error: integer overflow in '+' at column 21"},
        Case{"-9223372036854775808 - 1", "error: integer overflow in '-' at column 22"},
        Case{"4611686018427387904 * 2", "error: integer overflow in '*' at column 21"},
        Case{"-9223372036854775808 / -1", "error: integer overflow in '/' at column 22"},
        Case{"-9223372036854775808 % -1", "error: integer overflow in '%' at column 22"},
        Case{"-(-9223372036854775808)", "error: integer overflow in '-' at column 1"},
        Case{"--9223372036854775808", "error: integer overflow in '-' at column 1"},
        Case{"1 / 0", "error: division by zero at column 3"}, Case{"1 % 0", "error: division by zero at column 3"},
        Case{"9223372036854775807 + 1.0", "float 9223372036854775808.0"},
        Case{"9223372036854775807 - 9223372036854775807", "int 0"}));

// Operator errors name both operand kinds in source order and the operator's column: "1 + true"
// points at '+' in column 3. Prefix operator errors name one kind at the operator's own column 1.
INSTANTIATE_TEST_SUITE_P(
    WrongKinds, Evaluates,
    testing::Values(Case{"1 + true", "error: cannot apply '+' to int and bool at column 3"},
                    Case{"[1] + [2]", "error: cannot apply '+' to array and array at column 5"},
                    Case{"'a' - 1", "error: cannot apply '-' to string and int at column 5"},
                    Case{"() * 2", "error: cannot apply '*' to unit and int at column 4"},
                    Case{"true | 1", "error: cannot apply '|' to bool and int at column 6"},
                    Case{"1.5 & 1", "error: cannot apply '&' to float and int at column 5"},
                    Case{"-'a'", "error: cannot apply '-' to string at column 1"},
                    Case{"-()", "error: cannot apply '-' to unit at column 1"}));

// Member reads are lenient on unit and missing keys: a missing key, a unit base, or a chain on
// either gives unit. Reading a member of an int or string is an error. Indexing a string counts
// characters and yields a one-character string, and negative indexes are rejected rather than
// counted from the end. Errors point at the '.' or '[': in "n.age.x" that is the second dot in
// column 6. Unknown variables fail only when evaluated, as the last case shows after n.age > 3
// turns out true.
INSTANTIATE_TEST_SUITE_P(
    MembersAndIndexes, Evaluates,
    testing::Values(
        Case{"n.name", "string Ann"}, Case{"n.inner.x", "int 1"}, Case{"n.nope", "unit ()"},
        Case{"n.nope.deeper", "unit ()"}, Case{"n.none", "unit ()"}, Case{"().x", "unit ()"},
        Case{"#{a: #{b: 1}}.a.b", "int 1"}, Case{"#{a: [1, #{c: 'z'}]}.a[1].c", "string z"},
        Case{"n.tags[1]", "string b"}, Case{"n['name']", "string Ann"}, Case{"n['no such']", "unit ()"},
        Case{"[10, 20][1]", "int 20"}, Case{"'h\xC3\xA9llo'[1]", "string \xC3\xA9"}, Case{"()[0]", "unit ()"},
        Case{"m.x", "unit ()"}, Case{"[[1, 2], [3]][0][1]", "int 2"},
        Case{"n.age.x", "error: cannot read member 'x' of int at column 6"},
        Case{"'s'.x", "error: cannot read member 'x' of string at column 4"},
        Case{"[10][1]", "error: index 1 out of range for an array of 1 at column 5"},
        Case{"[10][-1]", "error: index -1 out of range for an array of 1 at column 5"},
        Case{"'ab'[2]", "error: index 2 out of range for a string of 2 characters at column 5"},
        Case{"[1]['a']", "error: index must be an int, not string at column 4"},
        Case{"n[0]", "error: map key must be a string, not int at column 2"},
        Case{"1[0]", "error: cannot index int at column 2"},
        Case{"nobody", "error: unknown variable 'nobody' at column 1"},
        Case{"n.age > 3 && nobody.x", "error: unknown variable 'nobody' at column 14"}));

// a.f(b) is f(a, b).
INSTANTIATE_TEST_SUITE_P(
    Functions, Evaluates,
    testing::Values(
        Case{"starts_with('abc', 'ab')", "bool true"}, Case{"starts_with('abc', 'b')", "bool false"},
        Case{"ends_with('abc', 'bc')", "bool true"}, Case{"ends_with('abc', 'abcd')", "bool false"},
        Case{"contains('abc', 'b')", "bool true"}, Case{"contains('abc', '')", "bool true"},
        Case{"contains('abc', 'd')", "bool false"}, Case{"starts_with((), '')", "bool false"},
        Case{"contains('()', ())", "bool false"}, Case{"starts_with(123, 12)", "bool true"},
        Case{"contains([1, 'x'], '\"x\"')", "bool true"}, Case{"ends_with(1.0, '.0')", "bool true"},
        Case{"n.name.starts_with('A')", "bool true"}, Case{"n.tags.contains('b')", "bool true"},
        Case{"n.nope.contains('x')", "bool false"},
        Case{"len('h\xC3\xA9')", "int 2"}, Case{"len('ab',)", "int 2"}, Case{"len([1, 2, 3])", "int 3"}, Case{"len(#{a: 1})", "int 1"},
        Case{"n.tags.len()", "int 2"}, Case{"len(1)", "error: 'len' cannot take int at column 1"},
        Case{"len(())", "error: 'len' cannot take unit at column 1"},
        Case{"lower('AbC')", "string abc"}, Case{"upper('AbC')", "string ABC"},
        Case{"upper('stra\xC3\x9F\x65')", "string STRASSE"}, Case{"lower('\xC3\x89T\xC3\x89')", "string \xC3\xA9t\xC3\xA9"},
        Case{"lower(1)", "error: 'lower' cannot take int at column 1"},
        Case{"upper([])", "error: 'upper' cannot take array at column 1"},
        Case{"trim(' \xE2\x80\x83x y\\n')", "string x y"}, Case{"trim(())", "error: 'trim' cannot take unit at column 1"},
        Case{"abs(-3)", "int 3"}, Case{"abs(-2.5)", "float 2.5"}, Case{"abs(3)", "int 3"},
        Case{"abs(-9223372036854775808)", "error: integer overflow in 'abs' at column 1"},
        Case{"abs('x')", "error: 'abs' cannot take string at column 1"},
        Case{"min(1, 2)", "int 1"}, Case{"max(1, 2)", "int 2"}, Case{"min(2, 1.5)", "float 1.5"},
        Case{"max(2, 1.5)", "int 2"}, Case{"min(1, 1.0)", "int 1"}, Case{"max('a', 'b')", "string b"},
        Case{"n.age.min(30)", "int 30"}, Case{"min(1, 'a')", "error: 'min' cannot take int and string at column 1"},
        Case{"max((), ())", "error: 'max' cannot take unit and unit at column 1"},
        Case{"to_string(1.0)", "string 1.0"}, Case{"to_string([1, 'a'])", "string [1, \"a\"]"},
        Case{"to_string(())", "string ()"}, Case{"to_string('x')", "string x"},
        Case{"to_int(2.9)", "int 2"}, Case{"to_int(-2.9)", "int -2"}, Case{"to_int(' 42 ')", "int 42"},
        Case{"to_int('+7')", "int 7"}, Case{"to_int('-7')", "int -7"}, Case{"to_int(true)", "int 1"},
        Case{"to_int(5)", "int 5"}, Case{"to_int('x')", "error: cannot convert 'x' to int at column 1"},
        Case{"to_int('1.5')", "error: cannot convert '1.5' to int at column 1"},
        Case{"to_int('99999999999999999999')", "error: cannot convert '99999999999999999999' to int at column 1"},
        Case{"to_int(1e19)", "error: cannot convert 1e+19 to int at column 1"},
        Case{"to_int(0.0 / 0)", "error: cannot convert nan to int at column 1"},
        Case{"to_int(())", "error: 'to_int' cannot take unit at column 1"},
        Case{"to_float(2)", "float 2.0"}, Case{"to_float('2.5')", "float 2.5"}, Case{"to_float('1e3')", "float 1000.0"},
        Case{"to_float(false)", "float 0.0"}, Case{"to_float('x')", "error: cannot convert 'x' to float at column 1"},
        Case{"to_float('1e999')", "error: cannot convert '1e999' to float at column 1"},
        Case{"to_float([])", "error: 'to_float' cannot take array at column 1"},
        Case{"type_of(())", "string unit"}, Case{"type_of(true)", "string bool"}, Case{"type_of(1)", "string int"},
        Case{"type_of(1.0)", "string float"}, Case{"type_of('')", "string string"},
        Case{"type_of([])", "string array"}, Case{"type_of(n)", "string map"}));

// Errors name what failed and where, in characters from 1.
INSTANTIATE_TEST_SUITE_P(
    CompileErrors, Evaluates,
    testing::Values(
        Case{"", "error: expected an expression, found end of text at column 1"},
        Case{"   ", "error: expected an expression, found end of text at column 4"},
        Case{"1 +", "error: expected an expression, found end of text at column 4"},
        Case{"(1", "error: expected ')', found end of text at column 3"},
        Case{"1 2", "error: unexpected '2' at column 3"}, Case{"1)", "error: unexpected ')' at column 2"},
        Case{"a = 1", "error: unexpected '=' at column 3"}, Case{"= 1", "error: expected an expression, found '=' at column 1"},
        Case{"1 === 1", "error: expected an expression, found '=' at column 5"},
        Case{"foo(1)", "error: unknown function 'foo' at column 1"},
        Case{"n.foo()", "error: unknown function 'foo' at column 3"},
        Case{"len(1, 2)", "error: 'len' takes 1 argument, not 2 at column 1"},
        Case{"'a'.len(2)", "error: 'len' takes 1 argument, not 2 at column 5"},
        Case{"min(1)", "error: 'min' takes 2 arguments, not 1 at column 1"},
        Case{"len(,)", "error: expected an expression, found ',' at column 5"},
        Case{"len(1 2)", "error: expected ',' or ')', found '2' at column 7"},
        Case{"(1)(2)", "error: unexpected '(' at column 4"},
        Case{"'abc", "error: unterminated string at column 1"},
        Case{"x + 'ab\\'", "error: unterminated string at column 5"},
        Case{"'\\q'", "error: invalid escape '\\q' at column 2"},
        Case{"'\\u{110000}'", "error: invalid unicode escape at column 2"},
        Case{"'\\u{D800}'", "error: invalid unicode escape at column 2"},
        Case{"'\\u{}'", "error: invalid unicode escape at column 2"}, Case{"'\\u41'", "error: invalid unicode escape at column 2"},
        Case{"1 @ 2", "error: unexpected character '@' at column 3"},
        Case{"\xC3\xA9\xC3\xA9 @", "error: unexpected character '@' at column 4"},
        Case{"1 { 2", "error: unexpected character '{' at column 3"},
        Case{"# 2", "error: unexpected character '#' at column 1"},
        Case{"\x01", "error: unexpected character U+0001 at column 1"},
        Case{"1 \xE2\x86\x92 2", "error: unexpected character '\xE2\x86\x92' at column 3"},
        Case{"a \xFF", "error: invalid UTF-8 at column 3"},
        Case{"99999999999999999999", "error: integer literal too large at column 1"},
        Case{"9223372036854775808", "error: integer literal too large at column 1"},
        Case{"1 - 9223372036854775808", "error: integer literal too large at column 5"},
        Case{"1e999", "error: float literal out of range at column 1"},
        Case{"n.1", "error: expected a name after '.', found '1' at column 3"},
        Case{"n.'x'", "error: expected a name after '.', found ''x'' at column 3"},
        Case{"#{1: 2}", "error: expected a map key, found '1' at column 3"},
        Case{"#{a 2}", "error: expected ':', found '2' at column 5"},
        Case{"#{a: 1 b: 2}", "error: expected ',' or '}', found 'b' at column 8"},
        Case{"[1 2]", "error: expected ',' or ']', found '2' at column 4"},
        Case{"n[1", "error: expected ']', found end of text at column 4"},
        Case{"1 'a very long string literal indeed'",
             "error: unexpected ''a very long string lite...' at column 3"}));

// The last text is lexed as a name rather than reported as an unexpected character. It fails only
// at run time, because the scope has no such variable.
TEST(Expression, NameCharactersAreUnicodeWordCharacters) {
  Scope scope;
  // Map keys accept the same non-ASCII characters, so a member access can use them after '.'.
  scope.push("n\xC3\xA9", Map({{"\xE5\x90\x8D\xE5\x89\x8D", 7}}));
  scope.push("_x1", 2);
  EXPECT_EQ(run("n\xC3\xA9.\xE5\x90\x8D\xE5\x89\x8D + _x1", scope), "int 9");
  EXPECT_EQ(run("\xD9\xA3", scope), "error: unknown variable '\xD9\xA3' at column 1");
}

// push keeps both entries, and lookup takes the most recent one, so the second 'a' hides the
// first.
TEST(Expression, LaterScopeEntriesHideEarlierOnes) {
  Scope scope;
  scope.push("a", 1);
  scope.push("a", 2);
  EXPECT_EQ(run("a", scope), "int 2");
}

// One compiled program is independent of any scope and can run repeatedly. Each iteration builds a
// new scope with n.x = i, so the expected result is i + 1.
TEST(Expression, RunsAgainAndAgainWithOtherScopes) {
  auto program = Program::compile("n.x + 1");
  ASSERT_TRUE(program);
  for (int i = 0; i < 3; ++i) {
    Scope scope;
    scope.push("n", Map({{"x", i}}));
    EXPECT_EQ(show(program->run(scope)), "int " + std::to_string(i + 1));
  }
  // An empty scope makes the same program fail at run time, so variable names are resolved when
  // run, not when compiled.
  EXPECT_EQ(show(program->run(Scope())), "error: unknown variable 'n' at column 1");
}

// The optional columns vector maps each byte offset of the compiled text to the column to report.
// It carries one extra entry for the end of text.
TEST(Expression, ReportsColumnsOfAnotherText) {
  // "xx" stands for a four-character original: columns are looked up per byte.
  std::vector<std::uint32_t> columns = {1, 5, 6, 7, 8, 9};
  // "xx + " is 5 bytes, so end of text is offset 5. columns[5] is 9, which becomes the reported
  // column instead of 6.
  auto program = Program::compile("xx + ", columns);
  ASSERT_FALSE(program);
  EXPECT_EQ(program.error().message, "expected an expression, found end of text at column 9");
}

// value is a Value so one table can hold every kind. The cases rely on Value being built
// implicitly from bool, integer, double, string, Array and Map.
struct TextCase {
  Value value;
  const char* text;
};

class TextForm : public testing::TestWithParam<TextCase> {};
// Calls text_form directly, so expected texts carry no kind prefix.
TEST_P(TextForm, Renders) { EXPECT_EQ(text_form(GetParam().value), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Kinds, TextForm,
    testing::Values(
        TextCase{Value(), "()"}, TextCase{true, "true"}, TextCase{false, "false"}, TextCase{-5, "-5"},
        TextCase{std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"}, TextCase{1.0, "1.0"},
        TextCase{0.1, "0.1"}, TextCase{-0.0, "-0.0"}, TextCase{123456789.0, "123456789.0"},
        TextCase{1e16, "1e+16"}, TextCase{1e20, "1e+20"}, TextCase{1.5e-7, "1.5e-07"},
        TextCase{1.0 / 3, "0.3333333333333333"}, TextCase{5e-324, "5e-324"}, TextCase{100.0, "100.0"},
        TextCase{1e21, "1e+21"}, TextCase{1180591620717411303424.0, "1180591620717411303424.0"}, TextCase{1e22, "1e+22"},
        TextCase{9223372036854775808.0, "9223372036854775808.0"},
        TextCase{1.7976931348623157e308, "1.7976931348623157e+308"},
        TextCase{std::numeric_limits<double>::infinity(), "inf"},
        TextCase{-std::numeric_limits<double>::infinity(), "-inf"},
        TextCase{std::numeric_limits<double>::quiet_NaN(), "nan"}, TextCase{"a\"b", "a\"b"}, TextCase{"", ""},
        TextCase{Array{}, "[]"}, TextCase{Array{1, "x", Array{Value()}, 2.0}, "[1, \"x\", [()], 2.0]"},
        TextCase{Array{"q\"\\\n\r\t\x01"}, "[\"q\\\"\\\\\\n\\r\\t\\u{1}\"]"},
        TextCase{Map({{"b", 1}, {"a", "x"}}), "#{\"a\": \"x\", \"b\": 1}"},
        TextCase{Map({{"k\"", Map()}, {"", Array{}}}), "#{\"\": [], \"k\\\"\": #{}}"}));

// A fixed seed keeps the 2000 random bit patterns reproducible. Raw bits reach subnormals,
// negatives and extreme exponents that ordinary literals would rarely produce.
TEST(TextForm, FloatsReadBack) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 2000; ++i) {
    std::uint64_t bits = random();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    // Infinities and NaN are skipped because they render as "inf", "-inf" and "nan", with no '.'
    // or 'e', and NaN never compares equal to itself.
    if (!std::isfinite(d)) continue;
    std::string text = text_form(d);
    // A '.' or 'e' in every finite rendering keeps it distinguishable from an int when read back
    // as a literal.
    EXPECT_NE(text.find_first_of(".e"), std::string::npos) << text;
    // Exact equality after strtod shows the rendering round-trips. -0.0 equals 0.0, so the sign of
    // zero is not checked here.
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), d) << text;
  }
}

// What a condition reads: "name:members" per variable, "name:*" when it reads
// the variable whole.
std::string reads(std::string_view text) {
  // Unlike run, a compile error comes back as the bare message, without the "error: " prefix, as
  // the "f(1)" case expects.
  auto program = Program::compile(text);
  if (!program) return program.error().message;
  std::string out;
  // Variables are printed in the order reads() yields them. The cases show names sorted, and
  // members sorted and deduplicated ("n:a,b,c d").
  for (const Reads::Variable& v : program->reads().variables()) {
    // A space goes before every entry except the first.
    out += out.empty() ? "" : " ";
    out += v.name + ":";
    if (v.whole) out += "*";
    // Members are comma-joined after the colon. In the cases, a variable read whole shows only
    // "*", even when a member of it is also read.
    for (std::size_t i = 0; i < v.members.size(); ++i) out += (i ? "," : "") + v.members[i];
  }
  return out;
}

// Pairs a condition with the reads string it should produce, in the format the reads helper
// builds.
struct ReadsCase {
  const char* text;
  const char* reads;
};
std::ostream& operator<<(std::ostream& os, const ReadsCase& c) { return os << c.text; }

class ReadsOf : public testing::TestWithParam<ReadsCase> {};
TEST_P(ReadsOf, Condition) { EXPECT_EQ(reads(GetParam().text), GetParam().reads); }

// A member name or string-literal index counts as reading that member, so n['c d'] reports "c d".
// Any other use marks the variable whole: comparing it, passing it to a function, or indexing it
// by an int or a variable. A variable used as an index is itself read whole ("k:*"). Parentheses
// do not count as a use. Reads are collected from both sides of && and ||, even where
// short-circuiting might skip one side.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadsOf,
    testing::Values(
        ReadsCase{"1 + 1 == 2", ""}, ReadsCase{"n.age > 3", "n:age"},
        ReadsCase{"n.b == 1 && n.a.x == 2 || n.b > n['c d']", "n:a,b,c d"},
        ReadsCase{"m.k == 1 && n.x == 2 && e.w", "e:w m:k n:x"},
        // used other than by a member name: every member
        ReadsCase{"n == m", "m:* n:*"}, ReadsCase{"len(n) > 0 && n.a", "n:*"}, ReadsCase{"n.len() > 0", "n:*"},
        ReadsCase{"n[k] == 1", "k:* n:*"}, ReadsCase{"n[1] == 1", "n:*"}, ReadsCase{"(n).a == 1", "n:a"},
        ReadsCase{"[n.a, #{k: m.b}][0] == -x.c", "m:b n:a x:c"},
        ReadsCase{"f(1)", "unknown function 'f' at column 1"}));

// The constructor sorts keys: 'B' before 'a', the non-ASCII key after all ASCII keys. Of the two
// "b" entries, the later one (3) is kept. find returns a pointer into the map and nullptr for a
// missing key.
TEST(Map, KeepsKeysSortedAndTheLaterOfTwoEqualKeys) {
  Map m({{"b", 1}, {"a", 2}, {"b", 3}, {"\xC3\xA9", 4}, {"B", 5}});
  std::string keys;
  for (const MapEntry& e : m) keys += e.key + "=" + text_form(e.value) + " ";
  EXPECT_EQ(keys, "B=5 a=2 b=3 \xC3\xA9=4 ");
  EXPECT_EQ(text_form(*m.find("b")), "3");
  EXPECT_EQ(m.find("c"), nullptr);
}

// Wraps core in depth copies of open and close: nested(2, "(", "1", ")") is "((1))".
std::string nested(std::size_t depth, const char* open, const char* core, const char* close) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += core;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

// max_expression_depth levels of nesting compile, and one more fails. For example, with a bound of
// 2, "(((1)))" would fail at column 4, where the third-level expression starts; in general that is
// column max_expression_depth + 2.
TEST(Depth, IsBounded) {
  const std::string too_deep = "error: nesting deeper than " + std::to_string(max_expression_depth) + " levels";
  // The condition itself is level 0: the bound counts the levels inside it.
  EXPECT_EQ(run(nested(max_expression_depth, "(", "1", ")")), "int 1");
  EXPECT_EQ(run(nested(max_expression_depth + 1, "(", "1", ")")),
            too_deep + " at column " + std::to_string(max_expression_depth + 2));
  // 100000 unmatched '(' fail at that same column, so the bound is hit before the rest of the text
  // is read, and huge inputs cannot run the parser out of stack.
  EXPECT_EQ(run(std::string(100000, '(')), too_deep + " at column " + std::to_string(max_expression_depth + 2));
  EXPECT_EQ(run(nested(100000, "[", "", "]")), too_deep + " at column " + std::to_string(max_expression_depth + 2));
  // Only the message prefix is checked because the column depends on the opening token's length.
  EXPECT_EQ(run(nested(100000, "len(", "1", ")")).substr(0, too_deep.size()), too_deep);
  EXPECT_EQ(run(nested(100000, "#{a: ", "1", "}")).substr(0, too_deep.size()), too_deep);
  EXPECT_EQ(run(nested(100000, "n[", "1", "]")).substr(0, too_deep.size()), too_deep);
}

// Lengths that do not nest never reach the bound: runs of one precedence
// level, prefix operators and postfix steps are flat.
TEST(Depth, LongFlatTextsAreFine) {
  std::string sum = "1";
  for (int i = 0; i < 100000; ++i) sum += " + 1";
  // 100001 ones summed give a flat left-to-right chain, not nested levels.
  EXPECT_EQ(run(sum), "int 100001");
  // An odd count of '!' (100001) negates true to false. Each '!' is a separate prefix operator.
  EXPECT_EQ(run(std::string(100001, '!') + "true"), "bool false");
  // An even count of '-' cancels, leaving 1. "--" is read as two negations, matching "--2" in the
  // Operators cases.
  EXPECT_EQ(run(std::string(100000, '-') + "1"), "int 1");
  std::string path = "n";
  for (int i = 0; i < 100000; ++i) path += ".x";
  // Each missing member yields unit, and unit's members are unit, so the whole path stays unit.
  EXPECT_EQ(run(path), "unit ()");
  std::string calls = "'a'";
  for (int i = 0; i < 100000; ++i) calls += ".trim()";
  EXPECT_EQ(run(calls), "string a");
  std::string chain = "true";
  // Alternating "|| false" and "&& true" still evaluates to true: && binds tighter, and the
  // leading true decides the outermost ||.
  for (int i = 0; i < 100000; ++i) chain += i % 2 ? " && true" : " || false";
  EXPECT_EQ(run(chain), "bool true");
}

// The deepest texts that compile, in the worst shape (every precedence level
// at every nesting level), compile and run in a thread with a 1 MiB stack.
TEST(Depth, DeepestTextsFitInASmallStack) {
  // Each level wraps the previous text in one operator from every binary precedence level. With an
  // inner value of 1: 1 * 1 + 0 < 5 is true, each later step keeps it true, and to_int(true) is 1
  // again. So every level yields 1, and the final result is "int 1".
  std::string worst = "1";
  for (std::size_t i = 0; i < max_expression_depth; ++i)
    worst = "to_int(" + worst + " * 1 + 0 < 5 == true & true ^ false | false && true || false)";
  std::vector<std::string> texts = {worst, nested(max_expression_depth, "[", "1", "]"),
                                    nested(max_expression_depth, "abs(", "1", ")"),
                                    nested(max_expression_depth, "#{a: ", "1", "}")};
  std::vector<std::string> results;
  // 1 << 20 bytes is the 1 MiB stack. The texts read no variables, so an empty Scope is enough,
  // and the results are checked only after the call returns.
  testing_helpers::run_with_small_stack(
      [&] {
        for (const std::string& t : texts) results.push_back(run(t, Scope()));
      },
      1 << 20);
  // Four results confirm that every text ran to completion, before they are indexed below.
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0], "int 1");
  EXPECT_EQ(results[1], "array " + nested(max_expression_depth, "[", "1", "]"));
  EXPECT_EQ(results[2], "int 1");
  // Only the kind is checked, because the full rendering of the deeply nested map is long.
  EXPECT_EQ(results[3].substr(0, 4), "map ");
}

// Random token soup: every text compiles and runs to a value or gives an
// error with a position; nothing else happens.
TEST(Fuzz, RandomTokenStrings) {
  // Besides whole tokens, this includes fragments that are invalid alone, such as a lone quote, a
  // backslash, a 0xFF byte, a NUL and stray braces, so lexer errors are reached as often as parser
  // and run-time errors.
  const char* tokens[] = {
      "n", "n.age", "n.name", "n.tags", "n.none", ".", "x", "(", ")", "[", "]", "#{", "}", ",", ":", "1", "0",
      "-1", "2.5", "1e3", "9223372036854775807", "'a'", "\"b\"", "'", "\"", "\\", "true", "false", "()",
      "||", "&&", "|", "^", "&", "==", "!=", "<", "<=", ">", ">=", "+", "-", "*", "/", "%", "!", "=",
      "len", "lower", "upper", "trim", "abs", "min", "max", "to_string", "to_int", "to_float", "type_of",
      "starts_with", "ends_with", "contains", " ", "\xC3\xA9", "\xFF", "@", "\x00", "'\\u{41}'", "{", "#"};
  // Counts the tokens in the array.
  constexpr std::size_t count = sizeof tokens / sizeof tokens[0];
  std::mt19937 random(12345);
  Scope scope = sample_scope();
  int values = 0;
  for (int i = 0; i < 30000; ++i) {
    std::string text;
    // From 0 to 11 tokens, so the empty text is among the inputs.
    std::size_t length = random() % 12;
    for (std::size_t k = 0; k < length; ++k) {
      const char* t = tokens[random() % count];
      // The "\x00" token's first char is the terminator, so std::string(t) would add nothing. This
      // appends an actual NUL byte instead.
      text += t[0] == '\0' ? std::string(1, '\0') : std::string(t);
    }
    auto program = Program::compile(text);
    if (!program) {
      // Every compile failure must carry a position. A message without " at column " fails the
      // test and prints the offending text.
      EXPECT_NE(program.error().message.find(" at column "), std::string::npos) << text;
      continue;
    }
    auto result = program->run(scope);
    if (result) {
      ++values;
      // Renders the value to exercise text_form on whatever the evaluator produced; the string
      // itself is discarded.
      text_form(*result);
    } else {
      EXPECT_NE(result.error().message.find(" at column "), std::string::npos) << text;
    }
  }
  // At least one text must evaluate to a value, so the run is not exercising only the error paths.
  EXPECT_GT(values, 0);
}

}  // namespace
}  // namespace vantrel::expr
