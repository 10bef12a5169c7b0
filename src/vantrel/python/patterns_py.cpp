/*
 * Defines the Python classes NodePattern, EdgePattern and PathPattern, each a Box that holds its
 * pattern by value. The node and edge classes come from one set of templates. A shared constructor
 * parses the arguments, takes the parts through pattern_args and calls the create of its
 * PatternClass. Shared getters build a Python object for each part, and the matches method is the
 * shared body from matches_py. PathPattern is made from a string, either by its constructor or by
 * parse, and add_node and add_edge return grown copies. Each class reports the Python property
 * values it owns to the cycle collector, and on clear it moves them out before releasing them.
 */
#include "vantrel/python/patterns_py.hpp"

#include <array>
#include <utility>

#include "vantrel/python/args.hpp"
#include "vantrel/python/context_py.hpp"
#include "vantrel/python/copying.hpp"
#include "vantrel/python/docs.hpp"
#include "vantrel/python/graph_elements_py.hpp"
#include "vantrel/python/matches_py.hpp"
#include "vantrel/python/pattern_args.hpp"
#include "vantrel/python/schemas_py.hpp"
#include "vantrel/python/typing_py.hpp"

namespace vantrel::py {

namespace {

// ---- members shared by NodePattern and EdgePattern ---------------------------------

template <class P>
const P& pattern(PyObject* self) {
  // The box is not checked here, because the callers are slots and methods of P's own class, so
  // self holds a P.
  return unbox<P>(self);
}

template <class P>
PyObject* get_variable(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    const auto& variable = pattern<P>(self).variable();
    if (!variable) Py_RETURN_NONE;
    return new_str(*variable).release();
  });
}

// A part that may be absent: None, or a new object made by ToPython.
template <class P, auto Part, auto ToPython>
PyObject* get_part(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    // Part is a PatternParts member function that returns a pointer, null for a part that was not
    // given. Calling it on P means both pattern classes reach their parts through PatternParts.
    const auto* part = (pattern<P>(self).*Part)();
    if (!part) Py_RETURN_NONE;
    return result(ToPython(*part));
  });
}

template <class P>
PyObject* get_properties(PyObject* self, void*) {
  // A new object is built from the map on every access.
  return guard([&] { return result(property_map_to_python(pattern<P>(self).properties())); });
}

// A pattern owns one reference to each of its property values and shares its
// map with nobody.
int visit_properties(const PropertyMap& map, visitproc visit, void* arg) {
  // Py_VISIT skips null values. It returns the visitor's first nonzero result at once, and the
  // callers pass that result on.
  for (const auto& entry : map) Py_VISIT(entry.value.get());
  return 0;
}

template <class P>
int pattern_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
  // Instances of a heap type made from a spec hold a reference to their type, so the type is
  // visited too.
  Py_VISIT(Py_TYPE(self));
  return visit_properties(pattern<P>(self).properties(), visit, arg);
}

// take_properties empties the pattern's map before `taken` is destroyed when the function returns.
// Any Python code run by a value's release, such as a finalizer or a collection, therefore finds
// nothing listed that is already being dropped.
template <class P>
int pattern_clear(PyObject* self) noexcept {
  // The values are released here, with the pattern's map already empty.
  PropertyMap taken = unbox<P>(self).take_properties();
  return 0;
}

// The attributes of both pattern classes, then `extra`, then the end marker.
template <class P, std::size_t N>
constexpr std::array<PyGetSetDef, N + 7> pattern_getset(std::array<PyGetSetDef, N> extra) {
  // The array has N + 7 entries: the six shared getters, the N extras and the end marker. For
  // EdgePattern N is 1, so direction lands at index 6 and the zeroed end marker at index 7. The
  // entries the initializer leaves out start zeroed and are overwritten below.
  std::array<PyGetSetDef, N + 7> all{{
      {"variable", get_variable<P>, nullptr, docs::pattern_variable, nullptr},
      {"type", get_part<P, &PatternParts::type, type_to_python>, nullptr, docs::pattern_type, nullptr},
      {"type_schema", get_part<P, &PatternParts::type_schema, type_schema_to_python>, nullptr,
       docs::pattern_type_schema, nullptr},
      {"term", get_part<P, &PatternParts::term, term_to_python>, nullptr, docs::pattern_term, nullptr},
      {"term_schema", get_part<P, &PatternParts::term_schema, term_schema_to_python>, nullptr,
       docs::pattern_term_schema, nullptr},
      {"properties", get_properties<P>, nullptr, docs::pattern_properties, nullptr},
  }};
  for (std::size_t i = 0; i < N; ++i) all[6 + i] = extra[i];
  all[N + 6] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  return all;
}

// matches(node | edge, context=None, constants=None): the element first, then
// the constants, then the context.
template <class P, class Element, PyResult<Element> (*Convert)(PyObject*, const char*), const char* Name>
struct PatternMatch {
  using Subject = Element;
  // The element is required and context and constants are optional. Name ("node" or "edge") is
  // both the first keyword and the parameter name handed to Convert.
  static constexpr const char* format = "O|OO:matches";
  static constexpr const char* names[] = {Name, "context", "constants", nullptr};
  // With subject_first set, matches_method converts the element before the constants and the
  // context dict, so a bad element is refused before the context is touched.
  static constexpr bool subject_first = true;
  static constexpr bool with_constants = true;
  static PyResult<Element> convert(PyObject* obj) { return Convert(obj, Name); }
  static PyResult<bool> run(PyObject* self, const Element& element, Context& context,
                            const ConstantsMap& constants) {
    // A node pattern's errors are raised by their kinds, an edge pattern's exceptions as delivered.
    return as_raised(pattern<P>(self).matches(element, context, constants));
  }
};

// These are arrays with linkage rather than string literals, so they can serve as PatternMatch's
// const char* template argument.
constexpr char node_name[] = "node";
constexpr char edge_name[] = "edge";

// What the two constructors do not share: their parameter lists (an edge
// pattern has a seventh, `direction`) and the checks of `create`.
template <class P>
struct PatternClass;

template <>
struct PatternClass<NodePattern> {
  // The format names six parameters. pattern_new still passes seven pointers, and the seventh
  // stays null, so the direction falls back to "forward", which create then ignores.
  static constexpr const char* format = "|OOOOOO:NodePattern";
  static constexpr const char* names[] = {"variable",    "type",       "type_schema", "term",
                                          "term_schema", "properties", nullptr};
  static PyResult<NodePattern> create(std::optional<std::string> variable, PartValues parts, std::string_view) {
    return node_pattern(std::move(variable), std::move(parts));
  }
};

template <>
struct PatternClass<EdgePattern> {
  // The seventh object is the direction.
  static constexpr const char* format = "|OOOOOOO:EdgePattern";
  static constexpr const char* names[] = {"variable",    "type",       "type_schema", "term",
                                          "term_schema", "properties", "direction",   nullptr};
  static PyResult<EdgePattern> create(std::optional<std::string> variable, PartValues parts,
                                      std::string_view direction) {
    return edge_pattern(std::move(variable), std::move(parts), direction);
  }
};

// Both constructors: the variable and the parts taken in parameter order, the
// direction (edge patterns only; omitted or ... is "forward", None is
// refused), the parts converted, then `create` with its checks.
template <class P>
PyObject* pattern_new(PyTypeObject* cls, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    // The array is zeroed so that every omitted optional argument, and NodePattern's unused
    // seventh slot, reads as null.
    PyObject* given[7] = {};
    if (!parse_arguments(args, kwargs, PatternClass<P>::format, PatternClass<P>::names, &given[0], &given[1],
                         &given[2], &given[3], &given[4], &given[5], &given[6]))
      return nullptr;
    std::optional<std::string> variable;
    if (!absent(given[0])) {
      auto name = str_argument(given[0], "variable");
      if (!name) return nullptr;
      // The text is copied into a string, because the view from str_argument points into the
      // argument object.
      variable.emplace(*name);
    }
    auto extracted = part_arguments(given[1], given[2], given[3], given[4], given[5]);
    if (!extracted) return nullptr;
    std::string_view direction = "forward";
    // The argument is tested directly rather than through absent, so None is not skipped and
    // str_argument refuses it.
    if (given[6] && given[6] != Py_Ellipsis) {
      auto text = str_argument(given[6], "direction");
      if (!text) return nullptr;
      // The view points into the call's argument, which is held until pattern_new returns, past
      // the create below.
      direction = *text;
    }
    // Conversion runs after the direction has been checked, so a direction of the wrong class is
    // reported before a bad type or term object.
    auto parts = convert_parts(std::move(*extracted));
    if (!parts) return nullptr;
    auto created = PatternClass<P>::create(std::move(variable), std::move(*parts), direction);
    if (!created) return nullptr;
    return wrap_new(cls, std::move(*created));
  });
}

// The slots of both classes.
template <class P>
std::array<PyType_Slot, 10> pattern_slots(const char* doc, PyMethodDef* methods, PyGetSetDef* getset) {
  // The {0, nullptr} entry ends the list that PyType_FromSpec reads. str and repr share the text
  // from value_text.
  return {{
      {Py_tp_doc, const_cast<char*>(doc)},
      {Py_tp_new, reinterpret_cast<void*>(pattern_new<P>)},
      {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<P>)},
      {Py_tp_traverse, reinterpret_cast<void*>(pattern_traverse<P>)},
      {Py_tp_clear, reinterpret_cast<void*>(releasing_slot<pattern_clear<P>>)},
      {Py_tp_str, reinterpret_cast<void*>(text_slot<value_text<P>>)},
      {Py_tp_repr, reinterpret_cast<void*>(text_slot<value_text<P>>)},
      {Py_tp_methods, methods},
      {Py_tp_getset, getset},
      {0, nullptr},
  }};
}

// ---- NodePattern ----

PyMethodDef node_pattern_methods[] = {
    {"matches", keywords_method(matches_method<PatternMatch<NodePattern, Node, node_argument, node_name>>),
     METH_VARARGS | METH_KEYWORDS,
     docs::node_pattern_matches},
    copy_method(docs::copy_pattern),
    deepcopy_method(docs::deepcopy_pattern),
    {nullptr, nullptr, 0, nullptr},
};

// With no extras, the array holds the six shared getters and the end marker.
auto node_pattern_getset = pattern_getset<NodePattern>(std::array<PyGetSetDef, 0>{});

auto node_pattern_slots = pattern_slots<NodePattern>(
    docs::node_pattern, node_pattern_methods, node_pattern_getset.data());

// Py_TPFLAGS_HAVE_GC is set because each pattern holds references to Python property values, which
// pattern_traverse reports.
PyType_Spec node_pattern_spec = {"vantrel.NodePattern", sizeof(Box<NodePattern>), 0,
                                 Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, node_pattern_slots.data()};

// ---- EdgePattern -------------------------------------------------------------------

PyObject* edge_pattern_direction(PyObject* self, void*) {
  return guard([&] { return new_str(direction_text(pattern<EdgePattern>(self).direction())).release(); });
}

PyMethodDef edge_pattern_methods[] = {
    {"matches", keywords_method(matches_method<PatternMatch<EdgePattern, Edge, edge_argument, edge_name>>),
     METH_VARARGS | METH_KEYWORDS,
     docs::edge_pattern_matches},
    copy_method(docs::copy_pattern),
    deepcopy_method(docs::deepcopy_pattern),
    {nullptr, nullptr, 0, nullptr},
};

// The one extra attribute has no setter, like the shared ones, so it is read-only.
auto edge_pattern_getset = pattern_getset<EdgePattern>(
    std::array{PyGetSetDef{"direction", edge_pattern_direction, nullptr, docs::edge_pattern_direction, nullptr}});

auto edge_pattern_slots = pattern_slots<EdgePattern>(
    docs::edge_pattern, edge_pattern_methods, edge_pattern_getset.data());

PyType_Spec edge_pattern_spec = {"vantrel.EdgePattern", sizeof(Box<EdgePattern>), 0,
                                 Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, edge_pattern_slots.data()};

// ---- PathPattern -------------------------------------------------------------------

PathPattern& path(PyObject* self) { return unbox<PathPattern>(self); }

// The text must be a str, and PathPattern::parse reports syntax errors through its own result.
PyResult<PathPattern> parse_argument(PyObject* pattern_obj) {
  auto text = str_argument(pattern_obj, "pattern");
  if (!text) return pending();
  return PathPattern::parse(*text);
}

// Omitting the pattern, or passing an absent value, gives an empty path to be grown with add_node
// and add_edge.
PyObject* path_pattern_new(PyTypeObject* cls, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    static const char* const names[] = {"pattern", nullptr};
    PyObject* pattern_obj = nullptr;
    if (!parse_arguments(args, kwargs, "|O:PathPattern", names, &pattern_obj)) return nullptr;
    if (absent(pattern_obj)) return wrap_new(cls, PathPattern{});
    auto parsed = parse_argument(pattern_obj);
    if (!parsed) return nullptr;
    return wrap_new(cls, std::move(*parsed));
  });
}

// This is a static method, so the first argument is unused. Unlike the constructor, it requires
// `pattern`.
PyObject* path_pattern_parse(PyObject*, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    static const char* const names[] = {"pattern", nullptr};
    PyObject* pattern_obj;
    if (!parse_arguments(args, kwargs, "O:parse", names, &pattern_obj)) return nullptr;
    auto parsed = parse_argument(pattern_obj);
    if (!parsed) return nullptr;
    return result(path_pattern_to_python(std::move(*parsed)));
  });
}

// Appends a copy of the element to the receiver and returns a new object
// holding a copy of the whole receiver. On failure the receiver is unchanged.
template <class P, std::vector<P> PathPattern::*List>
PyObject* path_add(PyObject* self, PyObject* args, PyObject* kwargs, const char* format,
                   const P* (*element_of)(PyObject*) noexcept, const char* expected) {
  // The names array is static so it outlives the call. The format differs per method, so that the
  // error messages name add_node or add_edge.
  static const char* const names[] = {"pattern", nullptr};
  PyObject* pattern_obj;
  if (!parse_arguments(args, kwargs, format, names, &pattern_obj)) return nullptr;
  // element_of returns null for an object of any other class, which is then refused by naming
  // `expected`.
  const P* element = element_of(pattern_obj);
  if (!element) {
    wrong_argument(pattern_obj, "pattern", expected);
    return nullptr;
  }
  PathPattern& receiver = path(self);
  // Two copies are made: one is appended to the returned path and the other, kept in `added`, to
  // the receiver. For example, a receiver with two nodes leaves both the new object and itself
  // with three nodes, and the two are independent of each other.
  P added = element->clone();
  PathPattern copy = receiver.clone();
  (copy.*List).push_back(added.clone());
  auto out = path_pattern_to_python(std::move(copy));
  if (!out) return nullptr;
  (receiver.*List).push_back(std::move(added));
  return out->release();
}

PyObject* path_pattern_add_node(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard([&] {
    return path_add<NodePattern, &PathPattern::nodes>(self, args, kwargs, "O:add_node", node_pattern_of,
                                                      "NodePattern");
  });
}

PyObject* path_pattern_add_edge(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard([&] {
    return path_add<EdgePattern, &PathPattern::edges>(self, args, kwargs, "O:add_edge", edge_pattern_of,
                                                      "EdgePattern");
  });
}

// A new list of new objects, each holding a copy of one element. The copies
// are all made first: creating an object can run Python code (a finalizer
// during a collection) that changes the path under the loop.
template <class P>
PyObject* element_list(const std::vector<P>& elements, PyResult<Ref> (*to_python)(P)) {
  std::vector<P> copies;
  copies.reserve(elements.size());
  for (const P& element : elements) copies.push_back(element.clone());
  Ref list = Ref::steal(calling([] { return PyList_New(0); }));
  if (!list) return nullptr;
  for (P& copy : copies) {
    auto item = to_python(std::move(copy));
    // PyList_Append takes its own reference. Each item's Ref is released at the end of its
    // iteration, and on failure the partial list goes with `list`.
    if (!item || PyList_Append(list.get(), item->get()) < 0) return nullptr;
  }
  return list.release();
}

PyObject* path_pattern_nodes(PyObject* self, void*) {
  return guard([&] { return element_list(path(self).nodes, node_pattern_to_python); });
}

PyObject* path_pattern_edges(PyObject* self, void*) {
  return guard([&] { return element_list(path(self).edges, edge_pattern_to_python); });
}

// The text gives only the counts, for example "PathPattern(3 nodes, 2 edges)". There is no str
// slot, so str() gives the same text.
PyObject* path_pattern_repr(PyObject* self) {
  return guard([&] {
    const PathPattern& p = path(self);
    return new_str("PathPattern(" + std::to_string(p.nodes.size()) + " nodes, " + std::to_string(p.edges.size()) +
                   " edges)")
        .release();
  });
}

// copy.copy and copy.deepcopy: a new path of copies of the elements, whose
// property values are private deep copies already.
PyObject* path_pattern_copy(PyObject* self, PyObject*) {
  // This one function serves __copy__ (METH_NOARGS, second argument null) and __deepcopy__
  // (METH_O, the memo dict), and it ignores the second argument either way.
  return guard([&] { return result(path_pattern_to_python(path(self).clone())); });
}

// The node and edge property values are visited in turn, and the first nonzero visitor result
// stops the walk and is returned.
int path_pattern_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
  Py_VISIT(Py_TYPE(self));
  const PathPattern& p = path(self);
  for (const NodePattern& node : p.nodes)
    if (int rc = visit_properties(node.properties(), visit, arg)) return rc;
  for (const EdgePattern& edge : p.edges)
    if (int rc = visit_properties(edge.properties(), visit, arg)) return rc;
  return 0;
}

// As in pattern_clear, the path is swapped for an empty one before `taken` is destroyed, so code
// run while the elements are released finds an empty path.
int path_pattern_clear(PyObject* self) noexcept {
  // Released here, with the path already empty.
  PathPattern taken = std::exchange(path(self), PathPattern{});
  return 0;
}

// parse is flagged METH_STATIC, so it can be called on the class itself.
PyMethodDef path_pattern_methods[] = {
    {"parse", keywords_method(path_pattern_parse), METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     docs::path_pattern_parse},
    {"add_node", keywords_method(path_pattern_add_node), METH_VARARGS | METH_KEYWORDS,
     docs::path_pattern_add_node},
    {"add_edge", keywords_method(path_pattern_add_edge), METH_VARARGS | METH_KEYWORDS,
     docs::path_pattern_add_edge},
    {"__copy__", path_pattern_copy, METH_NOARGS, docs::path_pattern_copy},
    {"__deepcopy__", path_pattern_copy, METH_O, docs::path_pattern_deepcopy},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef path_pattern_getset[] = {
    {"nodes", path_pattern_nodes, nullptr, docs::path_pattern_nodes, nullptr},
    {"edges", path_pattern_edges, nullptr, docs::path_pattern_edges, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot path_pattern_slots[] = {
    {Py_tp_doc, const_cast<char*>(docs::path_pattern)},
    {Py_tp_new, reinterpret_cast<void*>(path_pattern_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<PathPattern>)},
    {Py_tp_traverse, reinterpret_cast<void*>(path_pattern_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(releasing_slot<path_pattern_clear>)},
    {Py_tp_repr, reinterpret_cast<void*>(path_pattern_repr)},
    {Py_tp_methods, path_pattern_methods},
    {Py_tp_getset, path_pattern_getset},
    {0, nullptr},
};

// The GC flag is set for the same reason as for the node and edge classes: the elements' property
// values are Python references.
PyType_Spec path_pattern_spec = {"vantrel.PathPattern", sizeof(Box<PathPattern>), 0,
                                 Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, path_pattern_slots};

}  // namespace

// The three class slots that node_pattern_of and its siblings below use to tell their instances
// apart from any other object.
ClassSlot node_pattern_class("NodePattern", &node_pattern_spec);
ClassSlot edge_pattern_class("EdgePattern", &edge_pattern_spec);
ClassSlot path_pattern_class("PathPattern", &path_pattern_spec);

// The pointer points into the object's box and is valid only while obj is alive and unchanged. A
// caller that keeps the pattern clones it, as path_add does.
const NodePattern* node_pattern_of(PyObject* obj) noexcept {
  return node_pattern_class.instance(obj) ? &unbox<NodePattern>(obj) : nullptr;
}

const EdgePattern* edge_pattern_of(PyObject* obj) noexcept {
  return edge_pattern_class.instance(obj) ? &unbox<EdgePattern>(obj) : nullptr;
}

const PathPattern* path_pattern_of(PyObject* obj) noexcept {
  return path_pattern_class.instance(obj) ? &unbox<PathPattern>(obj) : nullptr;
}

// The pattern is taken by value and moved into the new object, so callers pass a clone, as
// element_list and path_add do.
PyResult<Ref> node_pattern_to_python(NodePattern pattern) { return wrap(node_pattern_class, std::move(pattern)); }
PyResult<Ref> edge_pattern_to_python(EdgePattern pattern) { return wrap(edge_pattern_class, std::move(pattern)); }
PyResult<Ref> path_pattern_to_python(PathPattern pattern) { return wrap(path_pattern_class, std::move(pattern)); }

}  // namespace vantrel::py
