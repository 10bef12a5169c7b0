// Between error values and Python exceptions: which built-in exception each
// kind becomes, and how a pending exception becomes an error value.
#include <Python.h>

#include <cstddef>
#include <iterator>
#include <type_traits>
#include <variant>

#include "vantrel/errors.hpp"
#include "vantrel/runtime/text.hpp"
#include "vantrel/runtime/boundary.hpp"

namespace vantrel::py {

namespace {

// Maps an error kind to its position among the alternatives of a std::variant, so each table entry
// can be checked against VantrelError's own order.
template <class Kind, class Variant>
struct KindIndex;
template <class Kind, class... Kinds>
struct KindIndex<Kind, std::variant<Kinds...>> {
  // The fold adds one for each kind before the first match, and the short-circuiting || stops
  // there; for std::variant<A, B, C> and B, A bumps i to 1 and B ends it, giving 1; a kind not
  // listed gives the number of kinds.
  static constexpr std::size_t value = [] {
    std::size_t i = 0;
    (void)((std::is_same_v<Kind, Kinds> ? true : (++i, false)) || ...);
    return i;
  }();
};

// Holds the address of the PyExc_ variable, not its value, because that value is only known at run
// time and the table must be constexpr.
struct KindClass {
  std::size_t kind;
  PyObject* const* exception;
};

template <class Kind>
constexpr KindClass raises(PyObject* const* exception) {
  return {KindIndex<Kind, VantrelError>::value, exception};
}

// The built-in exception of every kind, in the kinds' order.
constexpr KindClass exception_classes[] = {
    raises<err::TypeMismatch>(&PyExc_TypeError),
    raises<err::NodeNotFound>(&PyExc_KeyError),
    raises<err::EdgeNotFound>(&PyExc_KeyError),
    raises<err::InvalidPattern>(&PyExc_ValueError),
    raises<err::InvalidQuery>(&PyExc_ValueError),
    raises<err::InvalidIdentifier>(&PyExc_ValueError),
    raises<err::PropertyError>(&PyExc_AttributeError),
    raises<err::VariableNotFound>(&PyExc_NameError),
    raises<err::SchemaValidation>(&PyExc_ValueError),
    raises<err::PythonError>(&PyExc_RuntimeError),
    raises<err::NodeAlreadyExists>(&PyExc_ValueError),
    raises<err::EdgeAlreadyExists>(&PyExc_ValueError),
    raises<err::VariableAlreadyExists>(&PyExc_NameError),
    raises<err::ContextConflict>(&PyExc_ValueError),
    raises<err::IndexOutOfRange>(&PyExc_IndexError),
    raises<err::EvaluationError>(&PyExc_RuntimeError),
    raises<err::InvalidType>(&PyExc_TypeError),
    raises<err::LockError>(&PyExc_RuntimeError),
    raises<err::ConstantNotFound>(&PyExc_ValueError),
    raises<err::SerializationError>(&PyExc_RuntimeError),
    raises<err::NestingTooDeep>(&PyExc_RecursionError),
    raises<err::StopRequest>(&PyExc_BaseException),  // only when it lost its exception; else raised as is
};

// Entry i must carry kind i, so that error.index() can pick the entry directly in exception_class.
constexpr bool in_kind_order() {
  for (std::size_t i = 0; i < std::size(exception_classes); ++i)
    if (exception_classes[i].kind != i) return false;
  return true;
}
static_assert(std::size(exception_classes) == std::variant_size_v<VantrelError>, "one class for every kind");
static_assert(in_kind_order(), "the classes follow the kinds' order");

PyObject* exception_class(const VantrelError& error) { return *exception_classes[error.index()].exception; }

// An owned reference in an error value, released with the interpreter lock
// held wherever the error ends (the deleter also runs if the holder cannot be made).
CapturedException capture(Ref object) {
  // An empty reference gives an empty holder, so an error without an exception carries nothing to
  // release.
  if (!object) return {};
  // The deleter takes the interpreter lock itself because the error value may be destroyed on a
  // thread that does not hold it.
  return CapturedException(object.release(), [](void* reference) noexcept {
    InterpreterLock lock;
    release_reference(static_cast<PyObject*>(reference));
  });
}

PyObject* held(const CapturedException& exception) { return static_cast<PyObject*>(exception.get()); }

// Raises `value`, an exception instance, again with its own traceback.
void restore(PyObject* value) {
  // PyErr_Restore steals all three references, hence the extra reference on the borrowed type and
  // instance; a null traceback is passed on as null.
  Ref type = Ref::borrow(reinterpret_cast<PyObject*>(Py_TYPE(value)));
  Ref traceback = Ref::steal(PyException_GetTraceback(value));
  Ref instance = Ref::borrow(value);
  PyErr_Restore(type.release(), instance.release(), traceback.release());
}

std::string qualified_name(PyObject* type) {
  if (type && PyType_Check(type)) {
    // Any failure, whether no name or text that cannot be read, is cleared so the fallback does
    // not leave an exception pending.
    Ref name = Ref::steal(PyType_GetQualName(reinterpret_cast<PyTypeObject*>(type)));
    if (name) {
      if (auto text = lossy_text(name.get())) return *text;
    }
    PyErr_Clear();
  }
  return "<unknown>";
}

// The pending exception, normalised, its traceback kept on the instance.
struct Fetched {
  Ref type, value;
};
Fetched fetch() {
  PyObject *raw_type, *raw_value, *raw_traceback;
  // Normalising turns a bare class or raw arguments into an instance, and the traceback is stored
  // on that instance so restore() can read it back later with PyException_GetTraceback.
  PyErr_Fetch(&raw_type, &raw_value, &raw_traceback);
  PyErr_NormalizeException(&raw_type, &raw_value, &raw_traceback);
  Ref type = Ref::steal(raw_type), value = Ref::steal(raw_value), traceback = Ref::steal(raw_traceback);
  if (value && traceback) PyException_SetTraceback(value.get(), traceback.get());
  return {std::move(type), std::move(value)};
}

}  // namespace

PyObject* to_python_exception(const VantrelError& error) {
  // A StopRequest that still holds its exception is raised again unchanged, traceback included,
  // instead of being mapped to BaseException.
  if (const auto* stop = std::get_if<err::StopRequest>(&error); stop && stop->exception) {
    restore(held(stop->exception));
    return nullptr;
  }
  std::string text = error_text(error);
  // Decoding with "replace" keeps malformed UTF-8 in the message from failing; any other failure
  // leaves its exception pending, and nullptr is returned.
  Ref message = Ref::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
  if (!message) return nullptr;
  const auto* python = std::get_if<err::PythonError>(&error);
  if (!python || !python->cause) {
    PyErr_SetObject(exception_class(error), message.get());
    return nullptr;
  }
  // An instance is built first so that the user's exception can be set as its __cause__ before it
  // is raised.
  Ref raised = Ref::steal(call_one_argument(exception_class(error), message.get()));
  if (!raised) return nullptr;
  // The extra reference is needed because the cause is stolen while the captured holder keeps its
  // own.
  PyException_SetCause(raised.get(), Ref::borrow(held(python->cause)).release());  // steals the cause
  PyErr_SetObject(exception_class(error), raised.get());
  return nullptr;
}

VantrelError from_python_exception() {
  Fetched caught = fetch();
  // Classes outside Exception, such as KeyboardInterrupt or SystemExit, become a StopRequest so
  // they can be raised again as they are; with nothing pending, the type is null and the result is
  // a PythonError named "<unknown>: ".
  if (caught.type && !PyErr_GivenExceptionMatches(caught.type.get(), PyExc_Exception))
    return err::StopRequest{qualified_name(caught.type.get()), capture(std::move(caught.value))};
  std::string message = qualified_name(caught.type.get()) + ": ";
  std::optional<std::string> text =
      caught.value ? object_text(caught.value.get(), TextForm::str) : std::optional<std::string>("");
  if (text) {
    message += *text;
  } else {
    // A failed str() leaves its own exception pending, which is cleared so it does not take the
    // caught one's place.
    PyErr_Clear();
    message += "<exception str() failed>";
  }
  return err::PythonError{std::move(message), std::nullopt, capture(std::move(caught.value))};
}

VantrelError unconverted_exception() {
  Fetched caught = fetch();
  return err::StopRequest{qualified_name(caught.type.get()), capture(std::move(caught.value))};
}

VantrelError from_access_failure(std::string_view failure) {
  return err::PythonError{std::string(failure), std::nullopt};
}

void set_internal_fault(const std::exception* e) noexcept {
  // A null pointer still sets a RuntimeError, with a generic text.
  const char* what = e ? e->what() : "unknown internal failure";
  PyErr_Format(PyExc_RuntimeError, "internal error: %s", what);
}

}  // namespace vantrel::py
