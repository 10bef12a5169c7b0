/*
 * Tests how VantrelError values render as text and how they cross the Python boundary. A table
 * fixes the exact text of each kind, with and without its optional context. to_python_exception
 * must raise the mapped built-in class, with that text as its only argument. from_python_exception
 * turns an ordinary exception into a PythonError reading "qualified name: str()". Exceptions
 * outside Exception become a StopRequest that is raised again as the same object with the same
 * traceback. Further tests cover the __cause__ link, reference counts, object_text and
 * from_access_failure.
 */
#include <gtest/gtest.h>

#include "helpers.hpp"

#include <iterator>
#include <variant>

#include "vantrel/errors.hpp"
#include "vantrel/graph/element.hpp"
#include "vantrel/python/args.hpp"
#include "vantrel/runtime/boundary.hpp"

namespace vantrel {
namespace {

struct TextCase {
  const char* name;
  VantrelError error;
  const char* text;
};

class ErrorText : public testing::TestWithParam<TextCase> {};

// Texts are compared whole, so exact spacing is fixed too, such as no space before the context in
// PythonError and ConstantNotFound.
TEST_P(ErrorText, RendersExactly) { EXPECT_EQ(error_text(GetParam().error), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Kinds, ErrorText,
    testing::Values(
        TextCase{"TypeMismatch", err::TypeMismatch{"A", "B", "application creation"},
                 "Type mismatch: expected A, got B (in application creation)"},
        TextCase{"TypeMismatchBare", err::TypeMismatch{"A", "B", std::nullopt}, "Type mismatch: expected A, got B"},
        TextCase{"NodeNotFound", err::NodeNotFound{"u", "c"}, "Node not found: u (c)"},
        TextCase{"NodeNotFoundBare", err::NodeNotFound{"u", std::nullopt}, "Node not found: u"},
        TextCase{"EdgeNotFound", err::EdgeNotFound{"u", "c"}, "Edge not found: u (c)"},
        TextCase{"InvalidPattern", err::InvalidPattern{"p", "r"}, "Invalid pattern 'p': r"},
        TextCase{"InvalidQuery", err::InvalidQuery{"m", "c"}, "Invalid query: m (c)"},
        TextCase{"InvalidQueryBare", err::InvalidQuery{"m", std::nullopt}, "Invalid query: m"},
        TextCase{"InvalidIdentifier", err::InvalidIdentifier{"1a", "r"}, "Invalid identifier '1a': r"},
        TextCase{"PropertyError", err::PropertyError{"k", "m"}, "Property error for 'k': m"},
        TextCase{"VariableNotFound", err::VariableNotFound{"x", "c"}, "Variable 'x' not found (c)"},
        TextCase{"SchemaValidation", err::SchemaValidation{"s", "r"}, "Schema validation failed for 's': r"},
        TextCase{"PythonError", err::PythonError{"m", "python_to_type"}, "Python error: 'm'(python_to_type)"},
        TextCase{"PythonErrorBare", err::PythonError{"m", std::nullopt}, "Python error: 'm'"},
        TextCase{"VariableAlreadyExists", err::VariableAlreadyExists{"x", "c"}, "Variable 'x' already exists (c)"},
        TextCase{"ContextConflict", err::ContextConflict{"m", "get"}, "Context Conflict: 'm' (get)"},
        TextCase{"IndexOutOfRange", err::IndexOutOfRange{7, 3, "c"},
                 "Index out of range. Tried to access index 7 in where length was 3 (c)"},
        TextCase{"EvaluationError", err::EvaluationError{"m"}, "Evaluation Error: 'm'"},
        TextCase{"InvalidType", err::InvalidType{"r"}, "Invalid Type: 'r'"},
        TextCase{"LockError", err::LockError{"read", "m", "c"}, "Failed to acquire read lock: 'm' (c)"},
        TextCase{"ConstantNotFound", err::ConstantNotFound{"f", "c"}, "Constant with name 'f' not found(c)"},
        TextCase{"ConstantNotFoundBare", err::ConstantNotFound{"f", std::nullopt}, "Constant with name 'f' not found"},
        TextCase{"SerializationError", err::SerializationError{"m", "c"}, "Serialization Error: 'm' (c)"}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// With term_name, the node carries a basic term of the same type; a null term_name gives a node
// without a term.
Node node_of(const char* type_name, const char* term_name = nullptr) {
  TypePtr type = Type::variable(type_name);
  SharedTerm term;
  if (term_name) term = share_term(Term::basic(term_name, type));
  return *Node::create(type, term, std::nullopt);
}

py::Ref held(const Node& node) { return py::Ref::borrow(node.object()); }

TEST(ErrorText, AlreadyExistsShowsBothElements) {
  VantrelError node_error = err::NodeAlreadyExists{"m", held(node_of("A", "a")), held(node_of("A"))};
  EXPECT_EQ(error_text(node_error), "Node already exists in the graph: 'm'\nExisting: 'Node(A, a)'\nNew: 'Node(A)'");

  TypePtr a = Type::variable("A"), b = Type::variable("B");
  TermPtr f = Term::basic("f", Type::arrow(a, b));
  auto edge = [&] { return py::Ref::borrow(Edge::create(f, node_of("A"), node_of("B"), std::nullopt)->object()); };
  VantrelError edge_error = err::EdgeAlreadyExists{"m", edge(), edge()};
  // The first line reads "Node" for edges too.
  EXPECT_EQ(error_text(edge_error),
            "Node already exists in the graph: 'm'\nExisting: 'Edge(f: A -> B)'\nNew: 'Edge(f: A -> B)'");
  EXPECT_EQ(error_text(err::EdgeAlreadyExists{"m", py::Ref(), py::Ref()}),
            "Node already exists in the graph: 'm'\nExisting: '<none>'\nNew: '<none>'");
}

TEST(ErrorText, AlreadyExistsSurvivesBrokenTermLocks) {
  // The text is built while `writer` still holds the write lock, so rendering must not wait for
  // it. A poisoned lock reads "<poisoned lock>" and a held one "<locked>".
  Node broken = node_of("A", "a");
  testing_helpers::poison(*broken.term());
  Node busy = node_of("B", "b");
  auto writer = busy.term()->write("test");
  VantrelError error = err::NodeAlreadyExists{"m", held(broken), held(busy)};
  EXPECT_EQ(error_text(error),
            "Node already exists in the graph: 'm'\nExisting: 'Node(A, <poisoned lock>)'\nNew: 'Node(B, <locked>)'");
}

struct ExceptionCase {
  VantrelError error;
  PyObject** exception;
};

TEST(ToPythonException, EveryKindRaisesItsClassWithTheText) {
  // For every kind the call returns nullptr with an exception pending. The fetched and normalised
  // exception must be of the mapped class, with the error text as its only argument. Because the
  // static_assert ties the table's size to the variant, adding a kind without a case here stops
  // compilation.
  const ExceptionCase cases[] = {
      {err::TypeMismatch{"A", "B", std::nullopt}, &PyExc_TypeError},
      {err::NodeNotFound{"u", std::nullopt}, &PyExc_KeyError},
      {err::EdgeNotFound{"u", std::nullopt}, &PyExc_KeyError},
      {err::InvalidPattern{"p", "r"}, &PyExc_ValueError},
      {err::InvalidQuery{"m", std::nullopt}, &PyExc_ValueError},
      {err::InvalidIdentifier{"n", "r"}, &PyExc_ValueError},
      {err::PropertyError{"k", "m"}, &PyExc_AttributeError},
      {err::VariableNotFound{"x", std::nullopt}, &PyExc_NameError},
      {err::SchemaValidation{"s", "r"}, &PyExc_ValueError},
      {err::PythonError{"m", std::nullopt}, &PyExc_RuntimeError},
      {err::NodeAlreadyExists{"m", held(node_of("A")), held(node_of("A"))}, &PyExc_ValueError},
      {err::EdgeAlreadyExists{"m", py::Ref(), py::Ref()}, &PyExc_ValueError},
      {err::VariableAlreadyExists{"x", std::nullopt}, &PyExc_NameError},
      {err::ContextConflict{"m", std::nullopt}, &PyExc_ValueError},
      {err::IndexOutOfRange{1, 0, std::nullopt}, &PyExc_IndexError},
      {err::EvaluationError{"m"}, &PyExc_RuntimeError},
      {err::InvalidType{"r"}, &PyExc_TypeError},
      {err::LockError{"write", "m", std::nullopt}, &PyExc_RuntimeError},
      {err::ConstantNotFound{"f", std::nullopt}, &PyExc_ValueError},
      {err::SerializationError{"m", std::nullopt}, &PyExc_RuntimeError},
      {err::NestingTooDeep{"type schema"}, &PyExc_RecursionError},
  };
  // Every kind but StopRequest, which raises its own exception (below).
  static_assert(std::size(cases) + 1 == std::variant_size_v<VantrelError>);
  for (const ExceptionCase& c : cases) {
    SCOPED_TRACE(error_debug(c.error));
    EXPECT_EQ(py::to_python_exception(c.error), nullptr);
    ASSERT_NE(PyErr_Occurred(), nullptr);
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    py::Ref t = py::Ref::steal(type), v = py::Ref::steal(value), tb = py::Ref::steal(traceback);
    EXPECT_EQ(t.get(), *c.exception);
    py::Ref args = py::Ref::steal(PyObject_GetAttrString(v.get(), "args"));
    ASSERT_TRUE(args);
    ASSERT_EQ(PyTuple_Size(args.get()), 1);
    const char* text = PyUnicode_AsUTF8AndSize(PyTuple_GetItem(args.get(), 0), nullptr);
    EXPECT_EQ(std::string(text), error_text(c.error));
  }
}

// Raises `expression` in Python, then converts the pending exception.
std::string message_of_raised(const char* code) {
  // exec_python fails and leaves the exception pending, and from_python_exception must consume it
  // and give a PythonError without context.
  py::Ref globals;
  py::Ref result = testing_helpers::exec_python(code, globals);
  EXPECT_FALSE(result);
  VantrelError error = py::from_python_exception();
  EXPECT_EQ(PyErr_Occurred(), nullptr);
  auto* python_error = std::get_if<err::PythonError>(&error);
  EXPECT_NE(python_error, nullptr);
  EXPECT_FALSE(python_error->context.has_value());
  return python_error->message;
}

// Nested classes show their qualified name (Outer.Inner). A __str__ that raises is replaced by a
// fixed marker, and a lone surrogate becomes replacement sequences.
TEST(FromPythonException, QualifiedNameColonAndStr) {
  EXPECT_EQ(message_of_raised("raise ValueError('bad')"), "ValueError: bad");
  EXPECT_EQ(message_of_raised("raise ValueError()"), "ValueError: ");
  EXPECT_EQ(message_of_raised("raise KeyError('k')"), "KeyError: 'k'");
  EXPECT_EQ(message_of_raised("class Outer:\n  class Inner(Exception): pass\nraise Outer.Inner('x')"),
            "Outer.Inner: x");
  EXPECT_EQ(message_of_raised("class E(ValueError):\n  def __str__(self): raise RuntimeError\nraise E()"),
            "E: <exception str() failed>");
  EXPECT_EQ(message_of_raised("raise ValueError('a\\udc80b')"), "ValueError: a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b");
}

// The pending exception, normalised, as a strong reference (the error indicator cleared).
py::Ref fetch_raised() {
  // PyErr_Fetch hands over all three references. The type and traceback go into Refs that drop
  // them on return, and only the value is returned.
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  py::Ref t = py::Ref::steal(type), tb = py::Ref::steal(traceback);
  return py::Ref::steal(value);
}

// Runs `code`, which must raise; leaves the exception pending and returns it.
py::Ref raise_in_python(const char* code) {
  // The exception is normalised and the traceback attached to its value so tests can compare them
  // later. The exception is then restored, so it stays pending for the code under test.
  py::Ref globals;
  EXPECT_FALSE(testing_helpers::exec_python(code, globals));
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value && traceback) PyException_SetTraceback(value, traceback);
  py::Ref exception = py::Ref::borrow(value);
  PyErr_Restore(type, value, traceback);
  return exception;
}

struct StopCase {
  const char* code;
  const char* name;
};

class StopRequests : public testing::TestWithParam<StopCase> {};

// Exceptions that are not Exceptions pass through an error value unchanged:
// the same object, its traceback kept.
TEST_P(StopRequests, AreRaisedAgainUnchanged) {
  // The traceback is taken before conversion so it can be compared once the exception is raised
  // again. Overwriting `error` before raising from `copy` shows that the copy alone keeps the
  // exception.
  py::Ref raised = raise_in_python(GetParam().code);
  ASSERT_TRUE(raised);
  py::Ref traceback = py::Ref::steal(PyException_GetTraceback(raised.get()));
  EXPECT_TRUE(traceback);
  VantrelError error = py::from_python_exception();
  EXPECT_EQ(PyErr_Occurred(), nullptr);
  auto* stop = std::get_if<err::StopRequest>(&error);
  ASSERT_NE(stop, nullptr) << error_debug(error);
  EXPECT_EQ(stop->name, GetParam().name);
  VantrelError copy = error;  // errors travel by value; the copies share the exception
  error = err::InvalidType{"gone"};
  EXPECT_EQ(py::to_python_exception(copy), nullptr);
  py::Ref again = fetch_raised();
  EXPECT_EQ(again.get(), raised.get());
  py::Ref traceback_again = py::Ref::steal(PyException_GetTraceback(again.get()));
  EXPECT_EQ(traceback_again.get(), traceback.get());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, StopRequests,
    testing::Values(StopCase{"raise KeyboardInterrupt", "KeyboardInterrupt"},
                    StopCase{"raise SystemExit(3)", "SystemExit"},
                    StopCase{"raise GeneratorExit", "GeneratorExit"},
                    StopCase{"class Halt(BaseException): pass\nraise Halt('now')", "Halt"}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

TEST(StopRequests, ASignalHandlersExceptionIsNotConvertedEither) {
  // unconverted_exception wraps whatever is pending, even an ordinary ValueError, as a StopRequest
  // named after its class.
  raise_in_python("raise ValueError('from a handler')");
  VantrelError error = py::unconverted_exception();
  auto* stop = std::get_if<err::StopRequest>(&error);
  ASSERT_NE(stop, nullptr);
  EXPECT_EQ(stop->name, "ValueError");
}

// The user's exception becomes the RuntimeError's __cause__; the text is unchanged.
TEST(PythonErrorCause, TheOriginalExceptionBecomesTheCause) {
  // The count is read while the pending exception still holds a reference. The steps that follow
  // convert the exception and raise it as a RuntimeError, drop the test's references to it,
  // replace the error and release what was put off; the check then shows that none of them keeps
  // an extra reference.
  py::Ref raised = raise_in_python("raise ValueError('bad')");
  Py_ssize_t references = Py_REFCNT(raised.get());
  VantrelError error = py::from_python_exception();
  auto& python = std::get<err::PythonError>(error);
  EXPECT_EQ(python.message, "ValueError: bad");
  python.context = "constant 'c' apply";
  EXPECT_EQ(py::to_python_exception(error), nullptr);
  py::Ref runtime = fetch_raised();
  ASSERT_TRUE(runtime);
  EXPECT_EQ(reinterpret_cast<PyObject*>(Py_TYPE(runtime.get())), PyExc_RuntimeError);
  py::Ref text = py::Ref::steal(PyObject_Str(runtime.get()));
  EXPECT_STREQ(PyUnicode_AsUTF8AndSize(text.get(), nullptr), "Python error: 'ValueError: bad'(constant 'c' apply)");
  py::Ref cause = py::Ref::steal(PyException_GetCause(runtime.get()));
  EXPECT_EQ(cause.get(), raised.get());
  cause.reset();
  runtime.reset();
  error = err::InvalidType{"x"};  // the error's own reference goes with it
  testing_helpers::release_put_off();
  EXPECT_EQ(Py_REFCNT(raised.get()), references - 1);  // less the one the pending exception held
}

TEST(PythonErrorCause, AbsentForErrorsWithoutAUserException) {
  // A PythonError built in C++ has no original exception behind it, so the raised RuntimeError has
  // no __cause__.
  EXPECT_EQ(py::to_python_exception(err::PythonError{"m", "c"}), nullptr);
  py::Ref runtime = fetch_raised();
  py::Ref cause = py::Ref::steal(PyException_GetCause(runtime.get()));
  EXPECT_FALSE(cause);
}

struct ObjectTextCase {
  const char* name;
  const char* code;  // binds `result`
  py::TextForm form;
  std::optional<std::string> text;  // nullopt: the call raises
};

class ObjectText : public testing::TestWithParam<ObjectTextCase> {};

// An expected nullopt means object_text returns nothing and leaves a Python error pending. That
// error is cleared after each case so the next one starts with none.
TEST_P(ObjectText, StrOrReprAsUtf8) {
  py::Ref obj = testing_helpers::run_python(GetParam().code);
  ASSERT_TRUE(obj);
  std::optional<std::string> text = py::object_text(obj.get(), GetParam().form);
  EXPECT_EQ(text, GetParam().text);
  EXPECT_EQ(PyErr_Occurred() != nullptr, !GetParam().text.has_value());
  PyErr_Clear();
}

// Non-ASCII str comes back as UTF-8, and repr adds quotes. Lone surrogates, from a str or a custom
// __repr__, become replacement sequences. A __str__ that raises or returns a non-str gives
// nullopt.
INSTANTIATE_TEST_SUITE_P(
    Objects, ObjectText,
    testing::Values(
        ObjectTextCase{"StrOfStr", "result = 'caf\\xe9'", py::TextForm::str, "caf\xC3\xA9"},
        ObjectTextCase{"ReprOfStr", "result = 'a'", py::TextForm::repr, "'a'"},
        ObjectTextCase{"LoneSurrogate", "result = 'a\\udc80b'", py::TextForm::str,
                  "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "b"},
        ObjectTextCase{"CustomRepr", "class R:\n  def __repr__(self): return 'r\\ud800'\nresult = R()", py::TextForm::repr,
                  "r\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        ObjectTextCase{"StrRaises", "class S:\n  def __str__(self): raise ValueError\nresult = S()", py::TextForm::str,
                  std::nullopt},
        ObjectTextCase{"StrNotAStr", "class S:\n  def __str__(self): return 5\nresult = S()", py::TextForm::str,
                  std::nullopt}),
    [](const testing::TestParamInfo<ObjectTextCase>& info) { return std::string(info.param.name); });

TEST(FromAccessFailure, IsAPythonErrorWithoutContext) {
  // The message is kept as given with no context, so the text has no parenthesised suffix.
  VantrelError error = py::from_access_failure("value in use");
  EXPECT_EQ(error_text(error), "Python error: 'value in use'");
}

}  // namespace
}  // namespace vantrel
