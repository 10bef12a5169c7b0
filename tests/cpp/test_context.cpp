/*
 * Tests the Context of named types and terms and its conversions to and from Python dictionaries.
 * Direct tests cover lookups of unbound names, the single namespace shared by types and terms, and
 * name validation. A fixture builds Variable and BasicTerm objects by calling the module's
 * classes. It then checks the messages with which python_to_context refuses bad input, and how
 * MatchContext writes a context back into the dict it was read from.
 */
#include <gtest/gtest.h>

#include "vantrel/context.hpp"
#include "vantrel/python/context_py.hpp"
#include "vantrel/python/typing_py.hpp"

namespace vantrel {
namespace {

std::string text_of(const VantrelError& e) { return error_text(e); }

// An unbound name is an error value carrying the operation "get", not an empty result.
TEST(Context, GetOfAnUnboundName) {
  Context c;
  auto r = c.get("x");
  ASSERT_FALSE(r);
  EXPECT_EQ(text_of(r.error()), "Context Conflict: 'no context element with that name' (get)");
}

// A type and a term cannot share a name: adding "x" a second time fails whichever kind is added,
// and the first binding stays in place.
TEST(Context, OneNameSpaceForTypesAndTerms) {
  Context c;
  TypePtr a = Type::variable("A");
  ASSERT_TRUE(c.add_type("x", a));
  auto again = c.add_term("x", Term::basic("t", a));
  ASSERT_FALSE(again);
  EXPECT_EQ(text_of(again.error()), "Context Conflict: 'tried to use a key that already has an element.' (add term)");
  auto twice = c.add_type("x", Type::variable("B"));
  ASSERT_FALSE(twice);
  EXPECT_EQ(text_of(twice.error()), "Context Conflict: 'tried to use a key that already has an element.' (add type)");
  auto kept = c.get("x");
  ASSERT_TRUE(kept);
  EXPECT_EQ(std::get<TypePtr>(*kept), a);
}

// Each malformed name yields InvalidIdentifier rather than a context conflict, and the context
// keeps its one element.
TEST(Context, NamesAreValidatedBeforeTheConflictTest) {
  Context c;
  ASSERT_TRUE(c.add_type("x", Type::variable("A")));
  for (const char* bad : {"1x", ""}) {
    auto r = c.add_type(bad, Type::variable("A"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(std::holds_alternative<err::InvalidIdentifier>(r.error())) << bad;
  }
  EXPECT_EQ(c.elements().size(), 1u);
}

// Objects of the module's classes, built through Python.
class PythonToContext : public testing::Test {
 protected:
  // Every test here calls these classes, so a null handle stops the test before any call is made.
  void SetUp() override {
    ASSERT_NE(py::variable_class.get(), nullptr);
    ASSERT_NE(py::basic_term_class.get(), nullptr);
    ASSERT_NE(py::arrow_class.get(), nullptr);
    ASSERT_NE(py::application_class.get(), nullptr);
  }
  static py::Ref variable(const char* name) {
    return py::Ref::steal(PyObject_CallFunction(reinterpret_cast<PyObject*>(py::variable_class.get()), "s", name));
  }
  static py::Ref term(const char* name, PyObject* type) {
    return py::Ref::steal(
        PyObject_CallFunction(reinterpret_cast<PyObject*>(py::basic_term_class.get()), "sO", name, type));
  }
  // Expects the conversion to fail without leaving a Python exception pending. Returns the error
  // text, or "" if the conversion succeeded.
  static std::string failure(PyObject* obj) {
    auto r = py::python_to_context(obj);
    EXPECT_FALSE(r);
    EXPECT_EQ(PyErr_Occurred(), nullptr);
    return r ? "" : error_text(r.error());
  }
};

TEST_F(PythonToContext, BindsTermsAsTermsAndTypesAsTypes) {
  py::Ref a = variable("A");
  py::Ref dict = py::Ref::steal(PyDict_New());
  PyDict_SetItemString(dict.get(), "t", term("x", a.get()).get());
  PyDict_SetItemString(dict.get(), "T", a.get());
  auto c = py::python_to_context(dict.get());
  ASSERT_TRUE(c);
  EXPECT_TRUE(std::holds_alternative<TermPtr>(*c->find("t")));
  EXPECT_TRUE(std::holds_alternative<TypePtr>(*c->find("T")));
  auto empty = py::python_to_context(py::Ref::steal(PyDict_New()).get());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->elements().empty());
}

// Refusals in turn: a value that is not a dict, a key that is not a string, and values that are
// neither Term nor Type, where the message names "a", the first key inserted. A malformed name
// comes back as an invalid identifier, not as a Python error.
TEST_F(PythonToContext, Refusals) {
  py::Ref list = py::Ref::steal(PyList_New(0));
  EXPECT_EQ(failure(list.get()), "Python error: 'Expected a dictionary'(python_to_context)");

  py::Ref int_key = py::Ref::steal(PyDict_New());
  PyDict_SetItem(int_key.get(), py::Ref::steal(PyLong_FromLong(1)).get(), variable("A").get());
  EXPECT_EQ(failure(int_key.get()), "Python error: 'Dictionary keys must be strings'(python_to_context)");

  py::Ref bad_value = py::Ref::steal(PyDict_New());
  PyDict_SetItemString(bad_value.get(), "a", py::Ref::steal(PyLong_FromLong(5)).get());
  PyDict_SetItemString(bad_value.get(), "b", py::Ref::steal(PyLong_FromLong(6)).get());
  EXPECT_EQ(failure(bad_value.get()), "Python error: 'Value for key 'a' must be a Term or Type'(python_to_context)");

  py::Ref bad_name = py::Ref::steal(PyDict_New());
  PyDict_SetItemString(bad_name.get(), "1x", variable("A").get());
  EXPECT_EQ(failure(bad_name.get()), "Invalid identifier '1x': Name must start with a letter or underscore");
}

// from_argument reads the dict into a context, and complete(false) writes every element back,
// including the term added in C++. It returns the flag as a Python bool. The written "T" is a
// newly built object equal to the original one.
TEST_F(PythonToContext, WriteBackRefillsTheDictWithNewObjects) {
  py::Ref a = variable("A");
  py::Ref dict = py::Ref::steal(PyDict_New());
  PyDict_SetItemString(dict.get(), "T", a.get());
  auto match = py::MatchContext::from_argument(dict.get());
  ASSERT_TRUE(match);
  ASSERT_TRUE(match->context().add_term("t", Term::basic("x", Type::variable("B"))));
  py::Ref result = py::Ref::steal(match->complete(false));
  EXPECT_EQ(result.get(), Py_False);
  EXPECT_EQ(PyDict_Size(dict.get()), 2);
  PyObject* written = PyDict_GetItemString(dict.get(), "T");
  ASSERT_NE(written, nullptr);
  EXPECT_NE(written, a.get());  // equal, not identical
  EXPECT_EQ(PyObject_RichCompareBool(written, a.get(), Py_EQ), 1);
  EXPECT_TRUE(py::basic_term_class.instance(PyDict_GetItemString(dict.get(), "t")));
}

TEST_F(PythonToContext, NoDictNoWriteBack) {
  // With None there is no dict to fill, so complete only returns the flag it was given.
  auto match = py::MatchContext::from_argument(Py_None);
  ASSERT_TRUE(match);
  py::Ref result = py::Ref::steal(match->complete(true));
  EXPECT_EQ(result.get(), Py_True);
}

}  // namespace
}  // namespace vantrel
