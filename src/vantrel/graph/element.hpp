#pragma once
// Nodes and edges. A node stands for a type and may carry a term of that type;
// an edge carries a term of an arrow type and joins the nodes of the arrow's
// two sides. Both carry properties.
//
// An element is an immutable Python object (of the classes Node and Edge):
// the store, the rows of queries and Python code share it by reference, and a
// change makes a new object. So a copy of an element (the rows', the one
// handed to Python) is a reference: it shares the type, the term handle and,
// for an edge, the endpoints, and its property values can never change under
// it. What copies share that can change is the node's term handle (a put
// writes through it). Sharing Python objects this way also gives the cycle
// collector exact counts: each holder visits the references it holds.
//
// An element is tracked by the collector only when it may reach a tracked
// object (a property value of a container class, or an endpoint that is
// tracked); most graphs hold strings and numbers, and then nothing of them
// costs the collector anything.
#include <Python.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/errors.hpp"
#include "vantrel/graph/property_map.hpp"
#include "vantrel/graph/property_names.hpp"
#include "vantrel/runtime/handle.hpp"
#include "vantrel/sync.hpp"
#include "vantrel/typing/term.hpp"
#include "vantrel/typing/types.hpp"
#include "vantrel/utils/uid.hpp"

namespace vantrel {

using SharedTerm = std::shared_ptr<RwLock<TermPtr>>;

inline SharedTerm share_term(TermPtr term) { return std::make_shared<RwLock<TermPtr>>(std::move(term)); }

// One property of an element: its interned name and one reference to its value.
struct PropertyEntry {
  PropertyName name;
  py::Ref value;
};
using Properties = std::span<const PropertyEntry>;

// The value stored under the name, or null.
PyObject* find_property(Properties properties, const PropertyName& name) noexcept;
PyObject* find_property(Properties properties, std::string_view name) noexcept;

// The layouts of the two classes' objects; the property entries follow the
// fixed part (ob_size of them). An object handed to Python as a copy of
// another is a small one that refers to it (`source`) and holds nothing else:
// the two are equal in everything but identity, since neither ever changes.
struct NodeObject {
  PyObject_VAR_HEAD
  py::Ref source;  // the object this one copies, or null
  TypePtr type;
  SharedTerm term;  // null when the node has no term
  mutable ElementId id;
  mutable bool id_ready;
  bool tracked;  // by the collector, from its making to its end
  // The node table slot the object was last stored at: a hint that readers
  // check against the table before use.
  mutable std::atomic<std::uint32_t> stored_at;
};

struct EdgeObject {
  PyObject_VAR_HEAD
  py::Ref source;
  TermPtr term;     // its type is an arrow
  py::Ref start;    // Node objects
  py::Ref end;
  mutable ElementId id;
  mutable bool id_ready;
  bool tracked;
};

// The classes, made by the bindings (borrowed; created on first use).
PyTypeObject* node_class_object();
PyTypeObject* edge_class_object();

bool is_node_object(PyObject* obj) noexcept;
bool is_edge_object(PyObject* obj) noexcept;

// The slots that the classes' specs use.
void node_dealloc(PyObject* self);
void edge_dealloc(PyObject* self);
int node_traverse(PyObject* self, visitproc visit, void* arg) noexcept;
int edge_traverse(PyObject* self, visitproc visit, void* arg) noexcept;
int node_clear(PyObject* self);
int edge_clear(PyObject* self);

class Edge;

// An owned reference to a Node object.
class Node {
 public:
  Node() noexcept = default;
  // Node::new: the term, if any, must have the node's type ("new node").
  static Result<Node> create(TypePtr type, SharedTerm term, std::optional<PropertyMap> properties);
  // The same with a pattern's properties, whose names (`names`, in the map's
  // order) are interned already: the map is read, not copied.
  static Result<Node> create(TypePtr type, SharedTerm term, const PropertyMap& properties,
                             std::span<const PropertyName> names);
  // A new reference to a Node object.
  static Node from(PyObject* node) noexcept { return Node(py::Ref::borrow(node)); }

  explicit operator bool() const noexcept { return bool(obj_); }
  PyObject* object() const noexcept { return obj_.get(); }
  // The object that holds the parts (this one, or the one it copies).
  const NodeObject& get() const noexcept {
    auto* node = reinterpret_cast<const NodeObject*>(obj_.get());
    return node->source ? *reinterpret_cast<const NodeObject*>(node->source.get()) : *node;
  }
  // Whether the collector tracks the object.
  bool tracked() const noexcept { return obj_ && reinterpret_cast<const NodeObject*>(obj_.get())->tracked; }
  // The slot hint (of this object, not of the one it copies).
  std::uint32_t stored_at() const noexcept {
    return reinterpret_cast<const NodeObject*>(obj_.get())->stored_at.load(std::memory_order_relaxed);
  }
  void note_stored_at(std::uint32_t slot) const noexcept {
    reinterpret_cast<const NodeObject*>(obj_.get())->stored_at.store(slot, std::memory_order_relaxed);
  }

  const TypePtr& type() const noexcept { return get().type; }
  const SharedTerm& term() const noexcept { return get().term; }
  Properties properties() const noexcept;
  // The properties of a Node object that someone else holds (no reference taken).
  static Properties properties_of(PyObject* node) noexcept;

  // "node:" + the type's identifier, hashed once.
  const ElementId& id() const;
  // Its 64 hex characters.
  std::string uid() const { return id().text(); }
  // Same object, or same identifier.
  bool same(const Node& o) const { return obj_.get() == o.obj_.get() || id() == o.id(); }

  // "Node(A)" or "Node(A, a)"; LockError "node text" when the term cannot be read.
  Result<std::string> fmt() const;

  // A new object equal to this one: what Python gets (each call a new object).
  Node copy() const;
  PyObject* parts_object() const noexcept { return const_cast<PyObject*>(reinterpret_cast<const PyObject*>(&get())); }
  // New objects that differ in one part.
  Node with_term(SharedTerm term) const;
  Node with_properties(std::span<const PropertyEntry> properties) const;

  friend bool operator==(const Node& a, const Node& b) noexcept { return a.obj_.get() == b.obj_.get(); }

 private:
  explicit Node(py::Ref obj) noexcept : obj_(std::move(obj)) {}
  friend class Edge;
  py::Ref obj_;
};

// An owned reference to an Edge object.
class Edge {
 public:
  Edge() noexcept = default;
  // Edge::new: the term's type must be an arrow from the start's type to the end's.
  static Result<Edge> create(TermPtr term, const Node& start, const Node& end, std::optional<PropertyMap> properties);
  static Edge from(PyObject* edge) noexcept { return Edge(py::Ref::borrow(edge)); }

  explicit operator bool() const noexcept { return bool(obj_); }
  PyObject* object() const noexcept { return obj_.get(); }
  const EdgeObject& get() const noexcept {
    auto* edge = reinterpret_cast<const EdgeObject*>(obj_.get());
    return edge->source ? *reinterpret_cast<const EdgeObject*>(edge->source.get()) : *edge;
  }
  bool tracked() const noexcept { return obj_ && reinterpret_cast<const EdgeObject*>(obj_.get())->tracked; }

  const TermPtr& term() const noexcept { return get().term; }
  Node start() const noexcept { return Node::from(get().start.get()); }
  Node end() const noexcept { return Node::from(get().end.get()); }
  PyObject* start_object() const noexcept { return get().start.get(); }
  PyObject* end_object() const noexcept { return get().end.get(); }
  Properties properties() const noexcept;

  // "edge:" + the term's identifier, hashed once.
  const ElementId& id() const;
  std::string uid() const { return id().text(); }

  // "Edge(f: A -> B)".
  std::string fmt() const;

  Edge copy() const;
  PyObject* parts_object() const noexcept { return const_cast<PyObject*>(reinterpret_cast<const PyObject*>(&get())); }
  // New objects that differ in one part.
  Edge with_endpoints(const Node& start, const Node& end) const;
  Edge with_properties(std::span<const PropertyEntry> properties) const;

  friend bool operator==(const Edge& a, const Edge& b) noexcept { return a.obj_.get() == b.obj_.get(); }

 private:
  explicit Edge(py::Ref obj) noexcept : obj_(std::move(obj)) {}
  py::Ref obj_;
};

// The id of a node of this type, without making the node.
ElementId node_id_of(const Type& type);
// node_id_of the type variable of that name, without making the type.
ElementId node_id_of_variable(std::string_view name);
// The id of an edge with this term.
ElementId edge_id_of(const Term& term);

// Property entries from a converted map, names interned.
std::vector<PropertyEntry> property_entries_of(PropertyMap map);

// The text of an element held by an error: produced whatever state its term lock is in.
std::string element_text(const Node& node);
std::string element_text(const Edge& edge);

std::string node_debug(const Node& node);
std::string edge_debug(const Edge& edge);

}  // namespace vantrel
