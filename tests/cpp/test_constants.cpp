/*
 * Tests how a constant's type schema matches a type and passes the captured types to a Python
 * callable, and how a list of constants becomes a map. Schemas are compiled from text. A Recorder
 * defines a Python function that logs the str() of each argument and returns a chosen expression,
 * so each test can check both the match result and what the callable received. Errors raised by
 * the callable must come back as error values that name the constant, with no Python error left
 * pending.
 */
#include <gtest/gtest.h>

#include "vantrel/runtime/boundary.hpp"
#include "vantrel/python/typing_py.hpp"
#include "vantrel/typing/constants.hpp"

namespace vantrel {
namespace {

TypePtr var(const char* name) { return Type::variable(name); }
TypePtr arrow(TypePtr l, TypePtr r) { return Type::arrow(std::move(l), std::move(r)); }

// A text that does not parse is reported through EXPECT together with the error's text.
TypeSchema schema(const char* text) {
  auto s = TypeSchema::create(text);
  EXPECT_TRUE(s.has_value()) << (s ? "" : error_text(s.error()));
  return *s;
}

// A Python callable recording the text forms of the types it receives and
// returning `result` (a Python expression evaluated with `k` bound to the basic
// term k of type A).
struct Recorder {
  py::Ref globals;
  py::Ref func;

  // `__builtins__` is set first so the executed code can use list and str. exec defines `calls`
  // and `func` inside `globals`, so `func` appends to that dict's list and `calls()` can read the
  // log back afterwards.
  explicit Recorder(const char* result) {
    globals = py::Ref::steal(PyDict_New());
    PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
    auto k = py::term_to_python(Term::basic("k", var("A")));
    PyDict_SetItemString(globals.get(), "k", k->get());
    std::string code = "calls = []\ndef func(*types):\n    calls.append([str(t) for t in types])\n    return " +
                       std::string(result) + "\n";
    PyObject* exec = PyDict_GetItemString(PyEval_GetBuiltins(), "exec");
    py::Ref done = py::Ref::steal(PyObject_CallFunction(exec, "sO", code.c_str(), globals.get()));
    EXPECT_TRUE(done);
    func = py::Ref::borrow(PyDict_GetItemString(globals.get(), "func"));
  }

  // Returns one inner vector per call, in call order, each holding the argument texts in the order
  // they were passed.
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> out;
    PyObject* list = PyDict_GetItemString(globals.get(), "calls");
    for (Py_ssize_t i = 0; i < PyList_Size(list); ++i) {
      PyObject* call = PyList_GetItem(list, i);
      std::vector<std::string> texts;
      for (Py_ssize_t j = 0; j < PyList_Size(call); ++j)
        texts.emplace_back(PyUnicode_AsUTF8AndSize(PyList_GetItem(call, j), nullptr));
      out.push_back(std::move(texts));
    }
    return out;
  }
};

using Calls = std::vector<std::vector<std::string>>;

// Keys come out in pre-order: an outer capture before the captures inside it, and the left side of
// an arrow before the right. A name captured twice is listed twice, and a schema without captures
// gives none.
TEST(CaptureKeys, ArePreOrderWithRepeats) {
  auto keys = [](const char* text) { return TypeSchema::ordered_capture_keys(schema(text).compiled()); };
  EXPECT_EQ(keys("(f: (a: *) -> (b: *))"), (std::vector<std::string>{"f", "a", "b"}));
  EXPECT_EQ(keys("(a: *) -> (a: *)"), (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(keys("(a: (b: (c: X)))"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(keys("((a: *) -> (b: *)) -> (c: *)"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(keys("* -> A").empty());
}

struct MatchCase {
  const char* schema;
  TypePtr type;
  bool matched;
  Calls calls;
};

// Each case uses a fresh recorder, so its log holds only that match. A failed match never calls
// the callable, while a match without captures calls it once with no arguments ({{}}). For "(b: *)
// -> (a: *)" the arguments follow position (X, then Y), not the names. A repeated name matches
// only when both positions hold the same type.
TEST(ConstantMatches, PassesCapturedTypesInCaptureKeyOrder) {
  TypePtr X = var("X"), Y = var("Y");
  const MatchCase cases[] = {
      {"(a: *) -> (b: *)", arrow(X, Y), true, {{"X", "Y"}}},
      {"(a: *) -> (b: *)", X, false, {}},
      {"(a: *) -> (a: *)", arrow(X, X), true, {{"X", "X"}}},
      {"(a: *) -> (a: *)", arrow(X, Y), false, {}},
      {"(f: (a: *) -> (b: *))", arrow(X, Y), true, {{"(X -> Y)", "X", "Y"}}},
      {"(b: *) -> (a: *)", arrow(X, Y), true, {{"X", "Y"}}},
      {"*", arrow(X, Y), true, {{}}},
      {"X -> Y", arrow(X, Y), true, {{}}},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.schema);
    Recorder recorder("k");
    Constant constant{"c", schema(c.schema), recorder.func};
    // The result is nested: the outer layer carries an error, and the inner optional is empty when
    // the schema does not fit or holds the callable's result as a term.
    auto result = constant.matches(c.type);
    ASSERT_TRUE(result.has_value()) << error_text(result.error());
    EXPECT_EQ(result->has_value(), c.matched);
    if (c.matched) {
      EXPECT_EQ((**result)->text(), "k");
    }
    EXPECT_EQ(recorder.calls(), c.calls);
  }
}

// A result that is not a term (1) and a raised exception ([][0]) both become PythonError values
// ending in "(constant 'c' apply)". The callable was still called once with X.
TEST(ConstantMatches, FailuresOfTheCallableCarryTheConstantsName) {
  struct FailCase {
    const char* result;
    const char* text;
  };
  const FailCase cases[] = {
      {"1", "Python error: 'RuntimeError: Python error: 'Error converting python object '1' to term.'"
            "(python_to_term)'(constant 'c' apply)"},
      {"[][0]", "Python error: 'IndexError: list index out of range'(constant 'c' apply)"},
  };
  for (const FailCase& c : cases) {
    Recorder recorder(c.result);
    Constant constant{"c", schema("(a: *)"), recorder.func};
    auto result = constant.matches(var("X"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(error_text(result.error()), c.text);
    EXPECT_EQ(PyErr_Occurred(), nullptr);
    EXPECT_EQ(recorder.calls(), (Calls{{"X"}}));
  }
}

// There is one entry per name: the third "k" replaces the first one's schema and callable, but "k"
// keeps its first place, ahead of "m".
TEST(ConstantsToMap, LaterNameWinsInItsFirstPlace) {
  Recorder one("k"), two("k"), three("k");
  std::vector<Constant> list{{"k", schema("A"), one.func}, {"m", schema("B"), two.func}, {"k", schema("C"), three.func}};
  ConstantsMap map = constants_to_map(std::move(list));
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.begin()->key, "k");
  EXPECT_EQ(map.find("k")->type_schema.pattern(), "C");
  EXPECT_EQ(map.find("k")->func.get(), three.func.get());
  EXPECT_EQ(map.find("m")->type_schema.pattern(), "B");
}

}  // namespace
}  // namespace vantrel
