/*
 * Lays out nodes and edges as Python objects of a variable-size class: a fixed struct followed by
 * PropertyEntry slots, with the slot count stored in Py_SIZE. Objects come from allocate and are
 * filled with placement new. They are then untracked from the cycle collector when nothing they
 * hold may be tracked, and the slot functions below destroy, traverse and clear those same parts.
 * A copy is an alias with no entries of its own, whose source refers to the object holding the
 * parts. Ids are computed lazily as SHA-256 of a prefix plus a type or term identifier, and
 * rebuilt elements carry the original's id.
 */
#include "vantrel/graph/element.hpp"

#include <new>
#include <type_traits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "vantrel/runtime/boundary.hpp"
#include "vantrel/utils/sha256.hpp"

namespace vantrel {

namespace {

// Entries start right after the padded fixed part. fixed must be node_fixed or edge_fixed,
// matching the object's class.
PropertyEntry* entries_of(PyObject* obj, std::size_t fixed) noexcept {
  return reinterpret_cast<PropertyEntry*>(reinterpret_cast<char*>(obj) + fixed);
}

// The fixed parts, rounded so that the entries that follow are aligned.
constexpr std::size_t align_up(std::size_t n) { return (n + alignof(PropertyEntry) - 1) & ~(alignof(PropertyEntry) - 1); }
// Example: with an entry alignment of 8, a fixed size of 44 rounds up to 48. The mask works
// because alignments are powers of two.
constexpr std::size_t node_fixed = align_up(sizeof(NodeObject));
constexpr std::size_t edge_fixed = align_up(sizeof(EdgeObject));

std::size_t count_of(PyObject* obj) noexcept { return static_cast<std::size_t>(Py_SIZE(obj)); }

Properties entries_view(PyObject* obj, std::size_t fixed) noexcept {
  return {entries_of(obj, fixed), count_of(obj)};
}

// Whether the collector may ever see the value as a container: a tuple only
// when it is tracked now (an untracked tuple holds no container and never
// will), any other object of a class with the collector's support.
bool may_be_tracked(PyObject* value) noexcept {
  // Objects of a class without collector support never count.
  if (!(PyType_GetFlags(Py_TYPE(value)) & Py_TPFLAGS_HAVE_GC)) return false;
  if (PyTuple_CheckExact(value)) return PyObject_GC_IsTracked(value);
  return true;
}

bool any_tracked(Properties properties) noexcept {
  for (const PropertyEntry& entry : properties)
    if (may_be_tracked(entry.value.get())) return true;
  return false;
}

// A new object of the class with room for `n` entries, zeroed and tracked.
PyObject* allocate(PyTypeObject* cls, std::size_t n) {
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(cls, Py_tp_alloc));
  // A collection that the allocation starts runs finalizers: Python code.
  PyObject* obj = py::calling([&] { return alloc(cls, static_cast<Py_ssize_t>(n)); });
  if (!obj) throw std::bad_alloc();  // MemoryError is pending; the boundary raises it
  return obj;
}

PyTypeObject* required(PyTypeObject* cls) {
  if (!cls) throw std::runtime_error("the class of graph elements could not be created");
  return cls;
}

// Fills the entries of a new object; copies take new references.
template <class Source>
void fill_entries(PyObject* obj, std::size_t fixed, Source&& source) {
  PropertyEntry* out = entries_of(obj, fixed);
  std::size_t i = 0;
  // i counts up in step with source, so source must yield no more entries than allocate made room
  // for.
  for (auto&& entry : source) new (&out[i++]) PropertyEntry{entry.name, entry.value};
}

// Untracks a new object that can never reach a tracked one; notes which it is.
template <class Object>
void settle(PyObject* obj, bool tracked) noexcept {
  reinterpret_cast<Object*>(obj)->tracked = tracked;
  // The tracked flag is set once, at creation. make_alias and make_edge later read it to decide
  // tracking for objects built from this one.
  if (!tracked) PyObject_GC_UnTrack(obj);
}


Node make_node(TypePtr type, SharedTerm term, Properties properties) {
  PyObject* obj = allocate(required(node_class_object()), properties.size());
  py::Ref owned = py::Ref::steal(obj);
  auto* node = reinterpret_cast<NodeObject*>(obj);
  // The memory is raw, so each part is constructed in place. A fresh node holds its own parts, so
  // source is empty, and id_ready false leaves the id to Node::id.
  new (&node->source) py::Ref();
  new (&node->type) TypePtr(std::move(type));
  new (&node->term) SharedTerm(std::move(term));
  new (&node->id) ElementId();
  node->id_ready = false;
  new (&node->stored_at) std::atomic<std::uint32_t>(UINT32_MAX);
  fill_entries(obj, node_fixed, properties);
  // The node stays tracked only when some property value may be tracked.
  settle<NodeObject>(obj, any_tracked(properties));
  return Node::from(obj);
}

// A new object that copies `source` (an object holding its parts).
template <class Object>
PyObject* make_alias(PyTypeObject* cls, PyObject* source) {
  // An alias gets room for no entries and default parts. Everything it exposes is read through
  // source, which it holds with a new reference.
  PyObject* obj = allocate(cls, 0);
  auto* alias = reinterpret_cast<Object*>(obj);
  new (&alias->source) py::Ref(py::Ref::borrow(source));
  if constexpr (std::is_same_v<Object, NodeObject>) {
    new (&alias->type) TypePtr();
    new (&alias->term) SharedTerm();
  } else {
    new (&alias->term) TermPtr();
    new (&alias->start) py::Ref();
    new (&alias->end) py::Ref();
  }
  new (&alias->id) ElementId();
  alias->id_ready = false;
  if constexpr (std::is_same_v<Object, NodeObject>) new (&alias->stored_at) std::atomic<std::uint32_t>(UINT32_MAX);
  // The alias takes its source's tracked flag, because the source is the only object it refers to.
  settle<Object>(obj, reinterpret_cast<Object*>(source)->tracked);
  return obj;
}

Edge make_edge(TermPtr term, PyObject* start, PyObject* end, Properties properties, const ElementId* id) {
  PyObject* obj = allocate(required(edge_class_object()), properties.size());
  py::Ref owned = py::Ref::steal(obj);
  auto* edge = reinterpret_cast<EdgeObject*>(obj);
  new (&edge->source) py::Ref();
  new (&edge->term) TermPtr(std::move(term));
  new (&edge->start) py::Ref(py::Ref::borrow(start));
  new (&edge->end) py::Ref(py::Ref::borrow(end));
  // A non-null id is copied and marked ready, so edges rebuilt by with_endpoints and
  // with_properties keep the original edge's id.
  new (&edge->id) ElementId(id ? *id : ElementId());
  edge->id_ready = id != nullptr;
  fill_entries(obj, edge_fixed, properties);
  // An edge also refers to its endpoint objects, so it stays tracked when either endpoint is
  // tracked, not only when a property value may be.
  settle<EdgeObject>(obj, any_tracked(properties) || reinterpret_cast<NodeObject*>(start)->tracked ||
                              reinterpret_cast<NodeObject*>(end)->tracked);
  return Edge::from(obj);
}

template <class Inner>
ElementId hashed_id(std::string_view prefix, Inner&& inner) {
  // The id is the SHA-256 of prefix followed by inner's text. The prefix keeps node and edge ids
  // apart even for equal identifiers.
  Sha256 h;
  h.update(prefix);
  h.update(inner());
  return ElementId{h.finish()};
}

void destroy_entries(PyObject* obj, std::size_t fixed) noexcept {
  PropertyEntry* entries = entries_of(obj, fixed);
  // The count comes from Py_SIZE, the same count allocate was given and fill_entries filled.
  for (std::size_t i = 0, n = count_of(obj); i < n; ++i) entries[i].~PropertyEntry();
}

void free_object(PyObject* self) noexcept {
  PyTypeObject* type = Py_TYPE(self);
  auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_slot(self);
  // Instances of a heap type hold a reference to it, which is dropped only after the memory is
  // freed.
  Py_DECREF(type);
}

// The collector's clear: the values go, None stands in; they are released
// once the object no longer refers to them.
int clear_entries(PyObject* self, std::size_t fixed) {
  PropertyEntry* entries = entries_of(self, fixed);
  std::size_t n = count_of(self);
  std::vector<py::Ref> taken;
  try {
    taken.reserve(n);
  } catch (...) {
    return 0;  // nothing cleared: the cycle waits for the next collection
  }
  // Each value is swapped for None first and released only when taken goes out of scope. Code run
  // by those releases therefore finds entries that already hold None.
  for (std::size_t i = 0; i < n; ++i) taken.push_back(std::exchange(entries[i].value, py::Ref::borrow(Py_None)));
  return 0;
}

}  // namespace

PyObject* find_property(Properties properties, const PropertyName& name) noexcept {
  // A null name matches nothing.
  if (!name) return nullptr;
  for (const PropertyEntry& entry : properties)
    if (entry.name == name) return entry.value.get();
  return nullptr;
}

PyObject* find_property(Properties properties, std::string_view name) noexcept {
  // An empty list returns at once, without looking up the name.
  if (properties.empty()) return nullptr;
  return find_property(properties, PropertyName::lookup(name));
}

bool is_node_object(PyObject* obj) noexcept {
  PyTypeObject* cls = node_class_object();
  // The type must match exactly: subclasses do not count, and while the class is null nothing
  // does.
  return cls && Py_TYPE(obj) == cls;
}

bool is_edge_object(PyObject* obj) noexcept {
  PyTypeObject* cls = edge_class_object();
  return cls && Py_TYPE(obj) == cls;
}

// ---- slots ----------------------------------------------------------------------------

// What an element holds is released once the element is gone (see ReleaseScope).
void node_dealloc(PyObject* self) {
  py::ReleaseScope releases;
  // Untracking comes first, so the collector never visits a half-destroyed object. releases.finish
  // runs only after free_object.
  PyObject_GC_UnTrack(self);
  auto* node = reinterpret_cast<NodeObject*>(self);
  node->source.~Ref();
  destroy_entries(self, node_fixed);
  node->term.~SharedTerm();
  node->type.~TypePtr();
  free_object(self);
  releases.finish();
}

void edge_dealloc(PyObject* self) {
  py::ReleaseScope releases;
  PyObject_GC_UnTrack(self);
  auto* edge = reinterpret_cast<EdgeObject*>(self);
  edge->source.~Ref();
  destroy_entries(self, edge_fixed);
  edge->start.~Ref();
  edge->end.~Ref();
  edge->term.~TermPtr();
  free_object(self);
  releases.finish();
}

int node_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
  Py_VISIT(Py_TYPE(self));
  // Visits the class, an alias's source and every property value, the same references the clear
  // and dealloc slots handle.
  Py_VISIT(reinterpret_cast<NodeObject*>(self)->source.get());
  for (const PropertyEntry& entry : entries_view(self, node_fixed)) Py_VISIT(entry.value.get());
  return 0;
}

int edge_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
  Py_VISIT(Py_TYPE(self));
  auto* edge = reinterpret_cast<EdgeObject*>(self);
  Py_VISIT(edge->source.get());
  // Edges also report their endpoint objects, which make_edge counted when it decided tracking.
  Py_VISIT(edge->start.get());
  Py_VISIT(edge->end.get());
  for (const PropertyEntry& entry : entries_view(self, edge_fixed)) Py_VISIT(entry.value.get());
  return 0;
}

// The endpoints stay: a cycle through an edge goes through a node's values,
// which that node's own clear breaks.
int node_clear(PyObject* self) { return clear_entries(self, node_fixed); }
int edge_clear(PyObject* self) { return clear_entries(self, edge_fixed); }

// ---- nodes ----------------------------------------------------------------------------

namespace {

// A node's term must have the node's type.
Result<void> check_node_term(const TypePtr& type, const SharedTerm& term) {
  // A node without a term needs no check.
  if (!term) return {};
  // A lock failure on the term is returned before any type comparison.
  VT_TRY(auto guard, term->read("new node"));
  const TypePtr& term_type = (*guard)->type();
  if (!type_eq(type, term_type))
    return std::unexpected(err::TypeMismatch{type->text(), term_type->text(), "new node"});
  return {};
}

}  // namespace

Result<Node> Node::create(TypePtr type, SharedTerm term, std::optional<PropertyMap> properties) {
  VT_CHECK(check_node_term(type, term));
  std::vector<PropertyEntry> entries;
  // Keys are interned into entries in the map's iteration order.
  if (properties) entries = property_entries_of(std::move(*properties));
  return make_node(std::move(type), std::move(term), entries);
}

Result<Node> Node::create(TypePtr type, SharedTerm term, const PropertyMap& properties,
                          std::span<const PropertyName> names) {
  VT_CHECK(check_node_term(type, term));
  std::vector<PropertyEntry> entries;
  entries.reserve(properties.size());
  std::size_t i = 0;
  // names must give one name for each entry of properties, in iteration order. The values are
  // copied, and the map stays with the caller.
  for (const auto& entry : properties) entries.push_back(PropertyEntry{names[i++], entry.value});
  return make_node(std::move(type), std::move(term), entries);
}

Properties Node::properties() const noexcept { return entries_view(parts_object(), node_fixed); }

Properties Node::properties_of(PyObject* node) noexcept {
  auto* object = reinterpret_cast<NodeObject*>(node);
  // An alias has no entries of its own, so they are read from its source when it has one.
  return entries_view(object->source ? object->source.get() : node, node_fixed);
}

const ElementId& Node::id() const {
  const NodeObject& node = get();
  // The id is computed on first request from the node's type alone and then cached, so nodes of
  // one type get the same id.
  if (!node.id_ready) {
    node.id = node_id_of(*node.type);
    node.id_ready = true;
  }
  return node.id;
}

Result<std::string> Node::fmt() const {
  std::string out = "Node(";
  type()->write_text([&](std::string_view piece) { out.append(piece); });
  // A node without a term prints just its type. With a term, the term is read under its lock, and
  // a lock error ends the text.
  if (const SharedTerm& handle = term()) {
    VT_TRY(auto guard, handle->read("node text"));
    out.append(", ");
    (*guard)->write_text([&](std::string_view piece) { out.append(piece); });
  }
  out.push_back(')');
  return out;
}

Node Node::copy() const {
  // The copy is a new alias of the object holding the parts, so no entries are copied.
  return Node(py::Ref::steal(make_alias<NodeObject>(required(node_class_object()), parts_object())));
}

Node Node::with_term(SharedTerm new_term) const {
  // A new object with a new term keeps this node's id, copied rather than recomputed. id()
  // computes it first if needed.
  Node out = make_node(type(), std::move(new_term), properties());
  out.get().id = id();
  out.get().id_ready = true;
  return out;
}

Node Node::with_properties(std::span<const PropertyEntry> new_properties) const {
  Node out = make_node(type(), term(), new_properties);
  out.get().id = id();
  out.get().id_ready = true;
  return out;
}

ElementId node_id_of(const Type& type) {
  return hashed_id("node:", [&] { return type.uid(); });
}

ElementId node_id_of_variable(std::string_view name) {
  // Hashed under the same "node:" prefix as type-based ids, over the 64 characters variable_uid
  // gives for the name.
  const std::array<char, 64> uid = variable_uid(name);
  return hashed_id("node:", [&] { return std::string_view(uid.data(), uid.size()); });
}

// ---- edges ----------------------------------------------------------------------------

Result<Edge> Edge::create(TermPtr term, const Node& start, const Node& end, std::optional<PropertyMap> properties) {
  const Arrow* arrow = term->type()->as_arrow();
  if (!arrow) return std::unexpected(err::InvalidType{"Edges must contain terms of an application type"});
  // The endpoint types come straight from the nodes, and no lock is taken.
  if (!type_eq(arrow->left, start.type()))
    return std::unexpected(err::TypeMismatch{arrow->left->text(), start.type()->text(), "new edge - left"});
  if (!type_eq(arrow->right, end.type()))
    return std::unexpected(err::TypeMismatch{arrow->right->text(), end.type()->text(), "new edge - right"});
  std::vector<PropertyEntry> entries;
  if (properties) entries = property_entries_of(std::move(*properties));
  // A nullptr id leaves the new edge's id to be computed on first request.
  return make_edge(std::move(term), start.parts_object(), end.parts_object(), entries, nullptr);
}

Properties Edge::properties() const noexcept { return entries_view(parts_object(), edge_fixed); }

const ElementId& Edge::id() const {
  const EdgeObject& edge = get();
  if (!edge.id_ready) {
    // Computed on first request from the term alone and then cached.
    edge.id = edge_id_of(*edge.term);
    edge.id_ready = true;
  }
  return edge.id;
}

std::string Edge::fmt() const {
  std::string out = "Edge(";
  term()->write_text([&](std::string_view piece) { out.append(piece); });
  out.append(": ");
  start().type()->write_text([&](std::string_view p) { out.append(p); });
  out.append(" -> ");
  end().type()->write_text([&](std::string_view p) { out.append(p); });
  out.push_back(')');
  return out;
}

Edge Edge::copy() const {
  return Edge(py::Ref::steal(make_alias<EdgeObject>(required(edge_class_object()), parts_object())));
}

Edge Edge::with_endpoints(const Node& start, const Node& end) const {
  // Rebuilds with new endpoints but keeps the term, the properties and this edge's id.
  return make_edge(term(), start.parts_object(), end.parts_object(), properties(), &id());
}

Edge Edge::with_properties(std::span<const PropertyEntry> new_properties) const {
  const EdgeObject& edge = get();
  return make_edge(edge.term, edge.start.get(), edge.end.get(), new_properties, &id());
}

ElementId edge_id_of(const Term& term) {
  return hashed_id("edge:", [&] { return term.uid(); });
}

// ---- the rest -------------------------------------------------------------------------

std::vector<PropertyEntry> property_entries_of(PropertyMap map) {
  std::vector<PropertyEntry> out;
  out.reserve(map.size());
  // Each key is interned and each value moved out of the map, which is taken by value.
  for (auto& entry : map) out.push_back(PropertyEntry{PropertyName::intern(entry.key), std::move(entry.value)});
  return out;
}

std::string element_text(const Node& node) {
  if (!node) return "<none>";
  const SharedTerm& handle = node.term();
  // When the term's lock is poisoned or held, fmt is not called. The text is built from the type
  // alone, with a marker naming the lock's state.
  if (handle && (handle->poisoned() || handle->held())) {
    std::string out = "Node(";
    out += node.type()->text();
    return out + (handle->poisoned() ? ", <poisoned lock>)" : ", <locked>)");
  }
  auto text = node.fmt();
  // fmt can still fail if the read does not succeed. That case gets a fixed text.
  return text ? std::move(*text) : std::string("<Node: locked>");
}

std::string element_text(const Edge& edge) { return edge ? edge.fmt() : std::string("<none>"); }

namespace {

std::string entries_debug(Properties properties) {
  std::string out = "[";
  for (const PropertyEntry& entry : properties) {
    // out holds only "[" until the first name is added, so a size over 1 means a separator is
    // needed. Only names are listed, not values.
    if (out.size() > 1) out += ", ";
    out += '"';
    out += entry.name.text();
    out += '"';
  }
  return out + "]";
}

// An id not yet computed shows as None.
std::string id_debug(bool ready, const ElementId& id) { return ready ? '"' + id.text() + '"' : std::string("None"); }

}  // namespace

std::string node_debug(const Node& node) {
  if (!node) return "None";
  std::string out = "Node { type: " + type_debug(*node.type()) + ", term: ";
  if (!node.term()) {
    out += "None";
  } else if (auto guard = node.term()->try_read()) {
    out += term_debug(***guard);
  } else {
    out += "<locked>";
  }
  return out + ", properties: " + entries_debug(node.properties()) +
         ", uid_cache: " + id_debug(node.get().id_ready, node.get().id) + " }";
}

std::string edge_debug(const Edge& edge) {
  if (!edge) return "None";
  return "Edge { term: " + term_debug(*edge.term()) + ", start: " + node_debug(edge.start()) +
         ", end: " + node_debug(edge.end()) + ", properties: " + entries_debug(edge.properties()) +
         ", uid_cache: " + id_debug(edge.get().id_ready, edge.get().id) + " }";
}

}  // namespace vantrel
