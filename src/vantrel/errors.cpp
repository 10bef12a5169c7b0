/*
 * Turns an error value into the message a Python caller sees, and into a debug rendering that
 * names the kind and its fields. error_text and error_debug each hand the variant to std::visit
 * with a visitor struct that has one call operator per kind. A kind added to VantrelError without
 * an overload in both Text and Debug therefore stops the build. Shared helpers append the optional
 * context, render a held Node or Edge object, and format one named field.
 */
#include "vantrel/errors.hpp"

// The texts and debug renderings of the kinds, in plain C++; the Python
// exceptions they become are chosen in python/errors_py.cpp.
#include "vantrel/graph/element.hpp"

namespace vantrel {

namespace {

// Appends " (context)" — or "(context)" for the two kinds written without the blank.
void suffix(std::string& out, const OptText& context, bool blank = true) {
  // No context adds nothing, so "Node not found: a1" stays as it is; with context "load" it
  // becomes "Node not found: a1 (load)".
  if (!context) return;
  out += blank ? " (" : "(";
  out += *context;
  out += ')';
}

// The text of a Node or Edge object held by an error.
std::string held_text(const py::Ref& element, const char* absent) {
  if (!element) return absent;
  // The held object is tested for an edge first; anything else is read as a node.
  if (is_edge_object(element.get())) return element_text(Edge::from(element.get()));
  return element_text(Node::from(element.get()));
}

template <class T>
std::string already_exists(const T& e) {
  // One template serves both kinds, since NodeAlreadyExists and EdgeAlreadyExists have the same
  // fields; the text puts the message, the existing object and the new one on three lines.
  return "Node already exists in the graph: '" + e.message + "'\nExisting: '" +
         held_text(e.existing, "<none>") + "'\nNew: '" +
         held_text(e.new_, "<none>") + "'";
}

struct Text {
  std::string operator()(const err::TypeMismatch& e) const {
    std::string out = "Type mismatch: expected " + e.expected + ", got " + e.got;
    // This kind writes its context as " (in ...)" rather than through suffix, e.g. "Type mismatch:
    // expected int, got str (in where)".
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
    // Passing false gives "Python error: 'boom'(call)", with no blank before the parenthesis.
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
    // With idx 5 and length 3 this reads "Index out of range. Tried to access index 5 in where
    // length was 3".
    std::string out = "Index out of range. Tried to access index " + std::to_string(e.idx) +
                      " in where length was " + std::to_string(e.length);
    suffix(out, e.context);
    return out;
  }
  // EvaluationError and InvalidType carry no context, so their text is only quoted.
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
    // Nothing is quoted here: `what` follows the sentence as it is.
    return "maximum nesting depth exceeded while parsing " + e.what;
  }
  // The text names only the class; the captured exception is not part of it.
  std::string operator()(const err::StopRequest& e) const { return "request to stop: " + e.name; }
};

// Strings render quoted, so field("uid", "a1") gives uid: "a1"; the value is inserted without
// escaping.
std::string field(std::string_view name, std::string_view value) {
  return std::string(name) + ": \"" + std::string(value) + "\"";
}
// Without this overload a std::string argument would be ambiguous, since it converts both to
// std::string_view and to OptText.
std::string field(std::string_view name, const std::string& value) { return field(name, std::string_view(value)); }
std::string field(std::string_view name, const OptText& value) {
  // An optional renders as Some("...") when set and None when empty: field("context", "load")
  // gives context: Some("load").
  return std::string(name) + ": " + (value ? "Some(\"" + *value + "\")" : std::string("None"));
}

struct Debug {
  // Each operator renders Kind { name: value, ... } with fields in declaration order; the captured
  // exceptions of PythonError and StopRequest are left out.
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
    // Held objects go through held_text unquoted, with None for a missing one.
    return "NodeAlreadyExists { " + field("message", e.message) + ", existing: " +
           held_text(e.existing, "None") + ", new: " +
           held_text(e.new_, "None") + " }";
  }
  std::string operator()(const err::EdgeAlreadyExists& e) const {
    return "EdgeAlreadyExists { " + field("message", e.message) + ", existing: " +
           held_text(e.existing, "None") + ", new: " +
           held_text(e.new_, "None") + " }";
  }
  std::string operator()(const err::VariableAlreadyExists& e) const {
    return "VariableAlreadyExists { " + field("name", e.name) + ", " + field("context", e.context) + " }";
  }
  std::string operator()(const err::ContextConflict& e) const {
    return "ContextConflict { " + field("message", e.message) + ", " + field("context", e.context) + " }";
  }
  std::string operator()(const err::IndexOutOfRange& e) const {
    // The size_t fields are written as bare numbers, not through field: IndexOutOfRange { idx: 5,
    // length: 3, context: None }.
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
  std::string operator()(const err::StopRequest& e) const { return "StopRequest { " + field("name", e.name) + " }"; }
};

}  // namespace

// std::visit calls the Text operator that matches the alternative held.
std::string error_text(const VantrelError& error) { return std::visit(Text{}, error); }

// Same dispatch with Debug, for reports of internal faults rather than user messages.
std::string error_debug(const VantrelError& error) { return std::visit(Debug{}, error); }

}  // namespace vantrel
