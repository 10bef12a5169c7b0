#include "vantrel/errors.hpp"

#include <Python.h>

#include "vantrel/graph/edge.hpp"
#include "vantrel/graph/node.hpp"
#include "vantrel/python/boundary.hpp"
#include "vantrel/utils/text.hpp"

namespace vantrel {

namespace {

// Appends " (context)" — or "(context)" for the two kinds written without the blank.
void suffix(std::string& out, const OptText& context, bool blank = true) {
  if (!context) return;
  out += blank ? " (" : "(";
  out += *context;
  out += ')';
}

template <class T>
std::string already_exists(const T& e) {
  return "Node already exists in the graph: '" + e.message + "'\nExisting: '" +
         (e.existing ? element_text(*e.existing) : std::string("<none>")) + "'\nNew: '" +
         (e.new_ ? element_text(*e.new_) : std::string("<none>")) + "'";
}

struct Text {
  std::string operator()(const err::TypeMismatch& e) const {
    std::string out = "Type mismatch: expected " + e.expected + ", got " + e.got;
    if (e.context) out += " (in " + *e.context + ")";
    return out;
  }
  std::string operator()(const err::NodeNotFound& e) const {
    std::string out = "Node not found: " + e.uid;
    suffix(out, e.context);
    return out;
  }
  std::string operator()(const err::EdgeNotFound& e) const {
    std::string out = "Edge not found: " + e.uid;
    suffix(out, e.context);
    return out;
  }
  std::string operator()(const err::InvalidPattern& e) const {
    return "Invalid pattern '" + e.pattern + "': " + e.reason;
  }
  std::string operator()(const err::InvalidQuery& e) const {
    std::string out = "Invalid query: " + e.message;
    suffix(out, e.context);
    return out;
  }
  std::string operator()(const err::InvalidIdentifier& e) const {
    return "Invalid identifier '" + e.name + "': " + e.reason;
  }
  std::string operator()(const err::PropertyError& e) const {
    return "Property error for '" + e.key + "': " + e.message;
  }
  std::string operator()(const err::VariableNotFound& e) const {
    std::string out = "Variable '" + e.name + "' not found";
    suffix(out, e.context);
    return out;
  }
  std::string operator()(const err::SchemaValidation& e) const {
    return "Schema validation failed for '" + e.schema + "': " + e.reason;
  }
  std::string operator()(const err::PythonError& e) const {
    std::string out = "Python error: '" + e.message + "'";
    suffix(out, e.context, false);
    return out;
  }
  std::string operator()(const err::NodeAlreadyExists& e) const { return already_exists(e); }
  std::string operator()(const err::EdgeAlreadyExists& e) const { return already_exists(e); }
  std::string operator()(const err::VariableAlreadyExists& e) const {
    std::string out = "Variable '" + e.name + "' already exists";
    suffix(out, e.context);
    return out;
  }
  std::string operator()(const err::ContextConflict& e) const {
    std::string out = "Context Conflict: '" + e.message + "'";
    suffix(out, e.context);
    return out;
  }
  std::string operator()(const err::IndexOutOfRange& e) const {
    std::string out = "Index out of range. Tried to access index " + std::to_string(e.idx) +
                      " in where length was " + std::to_string(e.length);
    suffix(out, e.context);
    return out;
  }
  std::string operator()(const err::EvaluationError& e) const { return "Evaluation Error: '" + e.message + "'"; }
  std::string operator()(const err::InvalidType& e) const { return "Invalid Type: '" + e.reason + "'"; }
  std::string operator()(const err::LockError& e) const {
    std::string out = "Failed to acquire " + e.rw + " lock: '" + e.message + "'";
    suffix(out, e.context);
    return out;
  }
  std::string operator()(const err::ConstantNotFound& e) const {
    std::string out = "Constant with name '" + e.name + "' not found";
    suffix(out, e.context, false);
    return out;
  }
  std::string operator()(const err::SerializationError& e) const {
    std::string out = "Serialization Error: '" + e.message + "'";
    suffix(out, e.context);
    return out;
  }
  std::string operator()(const err::NestingTooDeep& e) const {
    return "maximum nesting depth exceeded while parsing " + e.what;
  }
};

std::string field(std::string_view name, std::string_view value) {
  return std::string(name) + ": \"" + std::string(value) + "\"";
}
std::string field(std::string_view name, const std::string& value) { return field(name, std::string_view(value)); }
std::string field(std::string_view name, const OptText& value) {
  return std::string(name) + ": " + (value ? "Some(\"" + *value + "\")" : std::string("None"));
}

struct Debug {
  std::string operator()(const err::TypeMismatch& e) const {
    return "TypeMismatch { " + field("expected", e.expected) + ", " + field("got", e.got) + ", " +
           field("context", e.context) + " }";
  }
  std::string operator()(const err::NodeNotFound& e) const {
    return "NodeNotFound { " + field("uid", e.uid) + ", " + field("context", e.context) + " }";
  }
  std::string operator()(const err::EdgeNotFound& e) const {
    return "EdgeNotFound { " + field("uid", e.uid) + ", " + field("context", e.context) + " }";
  }
  std::string operator()(const err::InvalidPattern& e) const {
    return "InvalidPattern { " + field("pattern", e.pattern) + ", " + field("reason", e.reason) + " }";
  }
  std::string operator()(const err::InvalidQuery& e) const {
    return "InvalidQuery { " + field("message", e.message) + ", " + field("context", e.context) + " }";
  }
  std::string operator()(const err::InvalidIdentifier& e) const {
    return "InvalidIdentifier { " + field("name", e.name) + ", " + field("reason", e.reason) + " }";
  }
  std::string operator()(const err::PropertyError& e) const {
    return "PropertyError { " + field("key", e.key) + ", " + field("message", e.message) + " }";
  }
  std::string operator()(const err::VariableNotFound& e) const {
    return "VariableNotFound { " + field("name", e.name) + ", " + field("context", e.context) + " }";
  }
  std::string operator()(const err::SchemaValidation& e) const {
    return "SchemaValidation { " + field("schema", e.schema) + ", " + field("reason", e.reason) + " }";
  }
  std::string operator()(const err::PythonError& e) const {
    return "PythonError { " + field("message", e.message) + ", " + field("context", e.context) + " }";
  }
  std::string operator()(const err::NodeAlreadyExists& e) const {
    return "NodeAlreadyExists { " + field("message", e.message) + ", existing: " +
           (e.existing ? element_text(*e.existing) : "None") + ", new: " +
           (e.new_ ? element_text(*e.new_) : "None") + " }";
  }
  std::string operator()(const err::EdgeAlreadyExists& e) const {
    return "EdgeAlreadyExists { " + field("message", e.message) + ", existing: " +
           (e.existing ? element_text(*e.existing) : "None") + ", new: " +
           (e.new_ ? element_text(*e.new_) : "None") + " }";
  }
  std::string operator()(const err::VariableAlreadyExists& e) const {
    return "VariableAlreadyExists { " + field("name", e.name) + ", " + field("context", e.context) + " }";
  }
  std::string operator()(const err::ContextConflict& e) const {
    return "ContextConflict { " + field("message", e.message) + ", " + field("context", e.context) + " }";
  }
  std::string operator()(const err::IndexOutOfRange& e) const {
    return "IndexOutOfRange { idx: " + std::to_string(e.idx) + ", length: " + std::to_string(e.length) + ", " +
           field("context", e.context) + " }";
  }
  std::string operator()(const err::EvaluationError& e) const {
    return "EvaluationError { " + field("message", e.message) + " }";
  }
  std::string operator()(const err::InvalidType& e) const {
    return "InvalidType { " + field("reason", e.reason) + " }";
  }
  std::string operator()(const err::LockError& e) const {
    return "LockError { " + field("rw", e.rw) + ", " + field("message", e.message) + ", " +
           field("context", e.context) + " }";
  }
  std::string operator()(const err::ConstantNotFound& e) const {
    return "ConstantNotFound { " + field("name", e.name) + ", " + field("context", e.context) + " }";
  }
  std::string operator()(const err::SerializationError& e) const {
    return "SerializationError { " + field("message", e.message) + ", " + field("context", e.context) + " }";
  }
  std::string operator()(const err::NestingTooDeep& e) const {
    return "NestingTooDeep { " + field("what", e.what) + " }";
  }
};

PyObject* exception_class(const VantrelError& error) {
  switch (error.index()) {
    case 0: case 16: return PyExc_TypeError;                       // TypeMismatch, InvalidType
    case 1: case 2: return PyExc_KeyError;                         // NodeNotFound, EdgeNotFound
    case 6: return PyExc_AttributeError;                           // PropertyError
    case 7: case 12: return PyExc_NameError;                       // VariableNotFound, VariableAlreadyExists
    case 9: case 15: case 17: case 19: return PyExc_RuntimeError;  // Python, Evaluation, Lock, Serialization
    case 14: return PyExc_IndexError;                              // IndexOutOfRange
    case 20: return PyExc_RecursionError;                          // NestingTooDeep
    default: return PyExc_ValueError;  // InvalidPattern, InvalidQuery, InvalidIdentifier, SchemaValidation,
                                       // Node/EdgeAlreadyExists, ContextConflict, ConstantNotFound
  }
}

}  // namespace

std::string error_text(const VantrelError& error) { return std::visit(Text{}, error); }

std::string error_debug(const VantrelError& error) { return std::visit(Debug{}, error); }

namespace py {

PyObject* to_python_exception(const VantrelError& error) {
  std::string text = error_text(error);
  Ref message = Ref::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
  if (!message) return nullptr;
  PyErr_SetObject(exception_class(error), message.get());
  return nullptr;
}

namespace {

// str() of an object as UTF-8, invalid sequences (lone surrogates) replaced by U+FFFD.
std::optional<std::string> str_lossy(PyObject* obj) {
  Ref s = Ref::steal(PyObject_Str(obj));
  if (!s) return std::nullopt;
  Ref bytes = Ref::steal(PyUnicode_AsEncodedString(s.get(), "utf-8", "surrogatepass"));
  if (!bytes) return std::nullopt;
  char* data;
  Py_ssize_t size;
  if (PyBytes_AsStringAndSize(bytes.get(), &data, &size) < 0) return std::nullopt;
  return text::utf8_lossy(std::string_view(data, static_cast<std::size_t>(size)));
}

std::string qualified_name(PyObject* type) {
  if (type && PyType_Check(type)) {
    Ref name = Ref::steal(PyType_GetQualName(reinterpret_cast<PyTypeObject*>(type)));
    if (name) {
      if (auto text = str_lossy(name.get())) return *text;
    }
    PyErr_Clear();
  }
  return "<unknown>";
}

}  // namespace

VantrelError from_python_exception() {
  PyObject *raw_type, *raw_value, *raw_traceback;
  PyErr_Fetch(&raw_type, &raw_value, &raw_traceback);
  PyErr_NormalizeException(&raw_type, &raw_value, &raw_traceback);
  Ref type = Ref::steal(raw_type), value = Ref::steal(raw_value), traceback = Ref::steal(raw_traceback);
  std::string message = qualified_name(type.get()) + ": ";
  std::optional<std::string> text = value ? str_lossy(value.get()) : std::optional<std::string>("");
  if (text) {
    message += *text;
  } else {
    PyErr_Clear();
    message += "<exception str() failed>";
  }
  return err::PythonError{std::move(message), std::nullopt};
}

VantrelError from_access_failure(std::string_view failure) {
  return err::PythonError{std::string(failure), std::nullopt};
}

void set_internal_fault(const std::exception* e) noexcept {
  const char* what = e ? e->what() : "unknown internal failure";
  PyErr_Format(PyExc_RuntimeError, "internal error: %s", what);
}

}  // namespace py

}  // namespace vantrel
