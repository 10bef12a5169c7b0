#include "vantrel/python/query_py.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/python/args.hpp"
#include "vantrel/python/gc_py.hpp"
#include "vantrel/python/graph_elements_py.hpp"
#include "vantrel/python/graph_py.hpp"
#include "vantrel/python/pattern_args.hpp"
#include "vantrel/python/schemas_py.hpp"
#include "vantrel/python/typing_py.hpp"
#include "vantrel/query/model.hpp"
#include "vantrel/query/run.hpp"
#include "vantrel/utils/validation.hpp"

namespace vantrel::py {

namespace {

struct QueryValue {
  QueryValue(Ref store, std::vector<MatchRow> rows, std::vector<QueryOperation> operations)
      : store(std::move(store)), rows(std::move(rows)), operations(std::move(operations)) {}
  QueryValue(QueryValue&& o) noexcept
      : store(std::move(o.store)), rows(std::move(o.rows)), operations(std::move(o.operations)) {}

  Ref store;  // the graph store object, shared with the Graph and other queries
  std::vector<MatchRow> rows;
  std::vector<QueryOperation> operations;
  Borrow borrow;
};

QueryValue& query_value(PyObject* self) noexcept { return unbox<QueryValue>(self); }
Graph& graph_of(const QueryValue& q) noexcept { return store_graph(q.store.get()); }

// A method holds its receiver for the whole call: Python code it runs (a
// constant's callable, a comparison) cannot reach the same query meanwhile,
// while another thread using the query waits for the call to end.
class Hold {
 public:
  explicit Hold(QueryValue& q) {
    auto taken = q.borrow.take("query");
    if (taken) {
      guard_.emplace(std::move(*taken));
    } else if (std::holds_alternative<err::LockError>(taken.error())) {
      PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
    } else {
      to_python_exception(taken.error());  // a request to stop while waiting
    }
  }
  explicit operator bool() const noexcept { return guard_.has_value(); }

 private:
  std::optional<Borrow::Guard> guard_;
};

// A new Query object: the same store, copies of the rows and the operations.
PyResult<Ref> copy_of(const QueryValue& q) {
  std::vector<MatchRow> rows;
  rows.reserve(q.rows.size());
  for (const MatchRow& row : q.rows) {
    auto copy = row.clone();
    if (!copy) return raise_pending(copy.error());
    rows.push_back(std::move(*copy));
  }
  std::vector<QueryOperation> operations;
  operations.reserve(q.operations.size());
  for (const QueryOperation& operation : q.operations) operations.push_back(clone_operation(operation));
  return wrap(query_class, QueryValue{q.store, std::move(rows), std::move(operations)});
}

// ---- argument conversion ------------------------------------------------------------

PyResult<std::optional<std::string>> optional_text(PyObject* obj, const char* param) {
  if (absent(obj)) return std::optional<std::string>();
  auto text = str_argument(obj, param);
  if (!text) return pending();
  return std::optional<std::string>(std::string(*text));
}

PyResult<std::string> text(PyObject* obj, const char* param) {
  auto view = str_argument(obj, param);
  if (!view) return pending();
  return std::string(*view);
}


// A Python bool, or a NumPy bool (recognised by its class, so NumPy is not needed).
PyResult<bool> bool_argument(PyObject* obj, const char* param) {
  if (PyBool_Check(obj)) return obj == Py_True;
  Ref module = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__module__"));
  if (!module) PyErr_Clear();
  auto name = class_name(obj);
  if (module && PyUnicode_Check(module.get()) && PyUnicode_CompareWithASCIIString(module.get(), "numpy") == 0 &&
      name && (*name == "bool_" || *name == "bool")) {
    int truth = PyObject_IsTrue(obj);
    if (truth < 0) return pending();
    return truth != 0;
  }
  return wrong_argument(obj, param, "bool");
}

// An int, or an object usable as an index, as an unsigned 64-bit count.
PyResult<std::uint64_t> count_argument(PyObject* obj) {
  Ref index = Ref::steal(PyNumber_Index(obj));
  if (!index) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return pending();
    PyErr_Clear();
    return wrong_argument(obj, "count", "int");
  }
  unsigned long long count = PyLong_AsUnsignedLongLong(index.get());
  if (count == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return pending();  // OverflowError
  return static_cast<std::uint64_t>(count);
}

// Every positional argument, each a str.
PyResult<std::vector<std::string>> variables_argument(PyObject* args) {
  std::vector<std::string> out;
  Py_ssize_t n = PyTuple_Size(args);
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    auto name = text(PyTuple_GetItem(args, i), "variables");
    if (!name) return pending();
    out.push_back(std::move(*name));
  }
  return out;
}

bool no_keywords(PyObject* kwargs, const char* method) {
  if (kwargs && PyDict_Size(kwargs) > 0) {
    PyErr_Format(PyExc_TypeError, "%s() takes no keyword arguments", method);
    return false;
  }
  return true;
}

// ---- the copy-and-append protocol -------------------------------------------------------

// Holds the receiver, builds the operation (none for an empty pattern builder),
// appends it and returns a copy of the receiver. A failure before the append
// leaves the receiver as it was.
template <class Build>
PyObject* append(PyObject* self, Build&& build) {
  QueryValue& q = query_value(self);
  Hold hold(q);
  if (!hold) return nullptr;
  PyResult<std::optional<QueryOperation>> operation = build();
  if (!operation) return nullptr;
  if (*operation) q.operations.push_back(std::move(**operation));
  return result(copy_of(q));
}

Result<void> check_name(const std::string& name) { return validate_variable_name(name); }

enum class PatternMethod { Match, Create, Merge };

const char* const pattern_names[] = {"pattern",     "node", "edge",       "start", "end", "type", "type_schema",
                                     "term",        "term_schema", "properties", nullptr};

// The form is chosen by the first of pattern, node and edge given: a pattern
// uses nothing else, a node the five parts, an edge everything. An argument
// that the form would ignore is refused rather than dropped without a word.
bool only_used_arguments(const std::optional<std::string>& pattern, const std::optional<std::string>& node,
                         const std::optional<std::string>& edge, const std::optional<std::string>& start,
                         const std::optional<std::string>& end, const PartArguments& parts) {
  if (edge && !pattern && !node) return true;
  // In parameter order after `pattern`: node, edge, start, end, then the five parts.
  const bool given[] = {node.has_value(),          edge.has_value(),       start.has_value(),
                        end.has_value(),           parts.type != nullptr,  parts.type_schema.has_value(),
                        parts.term != nullptr,     parts.term_schema.has_value(), parts.properties != nullptr};
  constexpr std::size_t first_part = 4;
  for (std::size_t i = 0; i < std::size(given); ++i) {
    if (!given[i]) continue;
    const char* name = pattern_names[i + 1];
    if (pattern) {
      PyErr_Format(PyExc_TypeError, "argument '%s' cannot be given with 'pattern'", name);
    } else if (node) {
      if (i == 0 || i >= first_part) continue;
      PyErr_Format(PyExc_TypeError, "argument '%s' cannot be given with 'node'", name);
    } else {
      PyErr_Format(PyExc_TypeError, "argument '%s' needs %s", name, i < first_part ? "'edge'" : "'node' or 'edge'");
    }
    return false;
  }
  return true;
}

PyObject* pattern_builder(PyObject* self, PyObject* args, PyObject* kwargs, const char* format, PatternMethod method) {
  PyObject *pattern_obj = nullptr, *node_obj = nullptr, *edge_obj = nullptr, *start_obj = nullptr,
           *end_obj = nullptr, *type_obj = nullptr, *type_schema_obj = nullptr, *term_obj = nullptr,
           *term_schema_obj = nullptr, *properties_obj = nullptr;
  if (!parse_arguments(args, kwargs, format, pattern_names, &pattern_obj, &node_obj, &edge_obj, &start_obj, &end_obj,
                       &type_obj, &type_schema_obj, &term_obj, &term_schema_obj, &properties_obj))
    return nullptr;
  return append(self, [&]() -> PyResult<std::optional<QueryOperation>> {
    auto pattern = optional_text(pattern_obj, "pattern");
    if (!pattern) return pending();
    auto node = optional_text(node_obj, "node");
    if (!node) return pending();
    auto edge = optional_text(edge_obj, "edge");
    if (!edge) return pending();
    auto start = optional_text(start_obj, "start");
    if (!start) return pending();
    auto end = optional_text(end_obj, "end");
    if (!end) return pending();
    auto parts = part_arguments(type_obj, type_schema_obj, term_obj, term_schema_obj, properties_obj);
    if (!parts) return pending();
    if (!only_used_arguments(*pattern, *node, *edge, *start, *end, *parts)) return pending();
    bool merge = method == PatternMethod::Merge;

    if (*pattern) {
      auto path = PathPattern::parse(**pattern);
      if (!path) return pending();
      if (method == PatternMethod::Match) return QueryOperation(op::Match{std::move(*path)});
      return QueryOperation(op::Create{CreatePathTarget{std::move(*path), merge}});
    }
    if (*node) {
      auto values = convert_parts(std::move(*parts));
      if (!values) return pending();
      auto created = node_pattern(std::move(*node), std::move(*values));
      if (!created) return pending();
      if (method == PatternMethod::Match) return QueryOperation(op::Match{std::move(*created)});
      return QueryOperation(op::Create{CreateNodeTarget{std::move(*created), merge}});
    }
    if (*edge) {
      auto values = convert_parts(std::move(*parts));
      if (!values) return pending();
      auto created = edge_pattern(std::move(*edge), std::move(*values), "forward");
      if (!created) return pending();
      if (method == PatternMethod::Match) {
        for (const auto* name : {&*start, &*end})
          if (*name)
            if (auto valid = check_name(**name); !valid) return raise_pending(valid.error());
        return QueryOperation(op::Match{MatchEdgeTarget{std::move(*created), std::move(*start), std::move(*end)}});
      }
      for (auto [name, side] : {std::pair{&*start, "start"}, std::pair{&*end, "end"}}) {
        if (!*name)
          return raise_pending(err::InvalidQuery{
              std::string("for creating an edge you must specify a '") + side + "' variable.", "create"});
        if (auto valid = check_name(**name); !valid) return raise_pending(valid.error());
      }
      return QueryOperation(
          op::Create{CreateEdgeTarget{std::move(*created), std::move(**start), std::move(**end), merge}});
    }
    return std::optional<QueryOperation>();
  });
}

// ---- builders -------------------------------------------------------------------------

PyObject* query_match(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard([&] { return pattern_builder(self, args, kwargs, "|OOOOOOOOOO:match", PatternMethod::Match); });
}

PyObject* query_create(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard([&] { return pattern_builder(self, args, kwargs, "|OOOOOOOOOO:create", PatternMethod::Create); });
}

PyObject* query_merge(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard([&] { return pattern_builder(self, args, kwargs, "|OOOOOOOOOO:merge", PatternMethod::Merge); });
}

PyObject* query_where(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    static const char* const names[] = {"condition", nullptr};
    PyObject* condition_obj;
    if (!parse_arguments(args, kwargs, "O:where", names, &condition_obj)) return nullptr;
    return append(self, [&]() -> PyResult<std::optional<QueryOperation>> {
      auto condition = text(condition_obj, "condition");
      if (!condition) return pending();
      return QueryOperation(op::Where{std::move(*condition)});
    });
  });
}

PyObject* query_add(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    static const char* const names[] = {"variable", "type", "term", nullptr};
    PyObject *variable_obj, *type_obj = nullptr, *term_obj = nullptr;
    if (!parse_arguments(args, kwargs, "O|OO:add", names, &variable_obj, &type_obj, &term_obj)) return nullptr;
    return append(self, [&]() -> PyResult<std::optional<QueryOperation>> {
      auto variable = text(variable_obj, "variable");
      if (!variable) return pending();
      PyObject* type_ref = reference_argument(type_obj);
      PyObject* term_ref = reference_argument(term_obj);
      if (auto valid = check_name(*variable); !valid) return raise_pending(valid.error());
      TypePtr type;
      if (type_ref) {
        auto converted = python_to_type(type_ref);
        if (!converted) return raise_pending(converted.error());
        type = std::move(*converted);
      }
      if (!term_ref) {
        if (!type) return raise_pending(err::InvalidQuery{"must specify at least one of 'term' or 'type'", "add"});
        return QueryOperation(op::Add{AddType{std::move(*variable), std::move(type)}});
      }
      auto term = python_to_term(term_ref);
      if (!term) return pending();
      if (type)
        return raise_pending(err::InvalidQuery{
            "cannot include 'term' and 'type' in an add operation - they are mutually exclusive", "add"});
      return QueryOperation(op::Add{AddTerm{std::move(*variable), std::move(*term)}});
    });
  });
}

PyObject* query_put(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    static const char* const names[] = {"variable", "term", "term_schema", nullptr};
    PyObject *variable_obj, *term_obj = nullptr, *term_schema_obj = nullptr;
    if (!parse_arguments(args, kwargs, "O|OO:put", names, &variable_obj, &term_obj, &term_schema_obj)) return nullptr;
    return append(self, [&]() -> PyResult<std::optional<QueryOperation>> {
      auto variable = text(variable_obj, "variable");
      if (!variable) return pending();
      PyObject* term_ref = reference_argument(term_obj);
      std::optional<TermSchema> term_schema;
      if (!absent(term_schema_obj)) {
        auto schema = term_schema_argument(term_schema_obj, "term_schema");
        if (!schema) return pending();
        term_schema = std::move(*schema);
      }
      TermPtr term;
      if (term_ref) {
        auto converted = python_to_term(term_ref);
        if (!converted) return pending();
        term = std::move(*converted);
      }
      if (term && term_schema)
        return raise_pending(err::InvalidQuery{
            "cannot include 'term' and 'term_schema' in a put operation - they are mutually exclusive", "put"});
      if (auto valid = check_name(*variable); !valid) return raise_pending(valid.error());
      return QueryOperation(op::Put{std::move(*variable), std::move(term), std::move(term_schema)});
    });
  });
}

PyObject* query_set(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    static const char* const names[] = {"variable", "properties", "overwrite", nullptr};
    PyObject *variable_obj, *properties_obj, *overwrite_obj;
    if (!parse_arguments(args, kwargs, "OOO:set", names, &variable_obj, &properties_obj, &overwrite_obj))
      return nullptr;
    return append(self, [&]() -> PyResult<std::optional<QueryOperation>> {
      auto variable = text(variable_obj, "variable");
      if (!variable) return pending();
      auto overwrite = bool_argument(overwrite_obj, "overwrite");
      if (!overwrite) return pending();
      auto properties = python_to_property_map(properties_obj);
      if (!properties) return pending();
      return QueryOperation(op::Set{std::move(*variable), std::move(*properties), *overwrite});
    });
  });
}

template <class Operation>
PyObject* names_builder(PyObject* self, PyObject* args, PyObject* kwargs, const char* method) {
  if (!no_keywords(kwargs, method)) return nullptr;
  return append(self, [&]() -> PyResult<std::optional<QueryOperation>> {
    auto variables = variables_argument(args);
    if (!variables) return pending();
    return QueryOperation(Operation{std::move(*variables)});
  });
}

PyObject* query_delete(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard([&] { return names_builder<op::Delete>(self, args, kwargs, "delete"); });
}

PyObject* query_with(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard([&] { return names_builder<op::With>(self, args, kwargs, "with_"); });
}

PyObject* query_order_by(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    PyObject* ascending_obj = nullptr;
    if (kwargs) {
      Py_ssize_t pos = 0;
      PyObject *key, *value;
      while (PyDict_Next(kwargs, &pos, &key, &value)) {
        if (PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, "ascending") == 0) {
          ascending_obj = value;
        } else {
          PyErr_Format(PyExc_TypeError, "order_by() got an unexpected keyword argument '%S'", key);
          return nullptr;
        }
      }
    }
    return append(self, [&]() -> PyResult<std::optional<QueryOperation>> {
      auto keys = variables_argument(args);
      if (!keys) return pending();
      bool ascending = true;
      if (ascending_obj) {
        auto converted = bool_argument(ascending_obj, "ascending");
        if (!converted) return pending();
        ascending = *converted;
      }
      return QueryOperation(op::OrderBy{std::move(*keys), ascending});
    });
  });
}

template <class Operation>
PyObject* count_builder(PyObject* self, PyObject* args, PyObject* kwargs, const char* format) {
  static const char* const names[] = {"count", nullptr};
  PyObject* count_obj;
  if (!parse_arguments(args, kwargs, format, names, &count_obj)) return nullptr;
  return append(self, [&]() -> PyResult<std::optional<QueryOperation>> {
    auto count = count_argument(count_obj);
    if (!count) return pending();
    return QueryOperation(Operation{*count});
  });
}

PyObject* query_limit(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard([&] { return count_builder<op::Limit>(self, args, kwargs, "O:limit"); });
}

PyObject* query_skip(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard([&] { return count_builder<op::Skip>(self, args, kwargs, "O:skip"); });
}

// ---- running --------------------------------------------------------------------------

bool run(QueryValue& q) {
  auto done = execute_operations(graph_of(q), q.rows, q.operations);
  if (!done) to_python_exception(done.error());
  return done.has_value();
}

PyObject* query_execute(PyObject* self, PyObject*) {
  return guard([&]() -> PyObject* {
    QueryValue& q = query_value(self);
    Hold hold(q);
    if (!hold || !run(q)) return nullptr;
    return result(copy_of(q));
  });
}

PyObject* query_return_count(PyObject* self, PyObject*) {
  return guard([&]() -> PyObject* {
    QueryValue& q = query_value(self);
    Hold hold(q);
    if (!hold || !run(q)) return nullptr;
    return PyLong_FromSize_t(q.rows.size());
  });
}

// One returned name: a bound element, or with a leading "$" a binding of the row's context.
struct ReturnName {
  std::string name;
  bool context;
  Ref key;
};

PyResult<Ref> returned_value(const MatchRow& row, const ReturnName& name) {
  if (name.context) {
    auto element = row.row_context.get(name.name);
    if (!element) return raise_pending(element.error());
    if (const TypePtr* type = std::get_if<TypePtr>(&*element)) return type_to_python(*type);
    return term_to_python(std::get<TermPtr>(*element));
  }
  const QueryResult* bound = row.bindings.find(name.name);
  if (!bound) return raise_pending(err::VariableNotFound{name.name, "return"});
  auto copy = clone_result(*bound);
  if (!copy) return raise_pending(copy.error());
  if (Node* node = std::get_if<Node>(&*copy)) return node_to_python(std::move(*node));
  return edge_to_python(std::get<Edge>(std::move(*copy)));
}

PyObject* query_return(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    if (!no_keywords(kwargs, "return_")) return nullptr;
    QueryValue& q = query_value(self);
    Hold hold(q);
    if (!hold) return nullptr;
    auto variables = variables_argument(args);
    if (!variables) return nullptr;
    std::vector<ReturnName> names;
    names.reserve(variables->size());
    for (std::string& variable : *variables) {
      bool context = variable.starts_with('$');
      std::string name = context ? variable.substr(1) : std::move(variable);
      Ref key = new_str(name);
      if (!key) return nullptr;
      names.push_back(ReturnName{std::move(name), context, std::move(key)});
    }
    if (!run(q)) return nullptr;
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(q.rows.size())));
    if (!list) return nullptr;
    // By index: the rows cannot change while the query is held, and creating
    // the objects may run Python code.
    for (std::size_t i = 0; i < q.rows.size(); ++i) {
      Ref dict = Ref::steal(PyDict_New());
      if (!dict) return nullptr;
      for (const ReturnName& name : names) {
        auto value = returned_value(q.rows[i], name);
        if (!value || PyDict_SetItem(dict.get(), name.key.get(), value->get()) < 0) return nullptr;
      }
      PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), dict.release());  // steals
    }
    return list.release();
  });
}

// ---- the class ------------------------------------------------------------------------

PyObject* query_new(PyTypeObject* cls, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    static const char* const names[] = {"graph", nullptr};
    PyObject* graph_obj;
    if (!parse_arguments(args, kwargs, "O:Query", names, &graph_obj)) return nullptr;
    if (!is_graph(graph_obj)) {
      wrong_argument(graph_obj, "graph", "Graph");
      return nullptr;
    }
    return wrap_new(cls, QueryValue{Ref::borrow(store_of_graph(graph_obj)), {}, {}});
  });
}

int visit_operation(const QueryOperation& operation, visitproc visit, void* arg) {
  if (const auto* match = std::get_if<op::Match>(&operation)) {
    return std::visit(
        [&](const auto& target) {
          if constexpr (std::is_same_v<std::decay_t<decltype(target)>, MatchEdgeTarget>) {
            return visit_pattern(target.pattern, visit, arg);
          } else {
            return visit_pattern(target, visit, arg);
          }
        },
        match->target);
  }
  if (const auto* create = std::get_if<op::Create>(&operation))
    return std::visit([&](const auto& target) { return visit_pattern(target.pattern, visit, arg); },
                      create->target);
  if (const auto* set = std::get_if<op::Set>(&operation)) return visit_properties(set->properties, visit, arg);
  return 0;
}

int query_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
  Py_VISIT(Py_TYPE(self));
  const QueryValue& q = query_value(self);
  Py_VISIT(q.store.get());
  if (q.borrow.held()) return 0;  // a run is changing the rows: report nothing, keep everything
  for (const MatchRow& row : q.rows)
    for (const auto& entry : row.bindings)
      if (int rc = std::visit([&](const auto& element) { return visit_element(element, visit, arg); }, entry.value))
        return rc;
  for (const QueryOperation& operation : q.operations)
    if (int rc = visit_operation(operation, visit, arg)) return rc;
  return 0;
}

int query_clear(PyObject* self) noexcept {
  QueryValue& q = query_value(self);
  if (q.borrow.held()) return 0;
  // Released here, with the query already empty. The store stays: it is
  // cleared on its own.
  std::vector<MatchRow> rows = std::exchange(q.rows, {});
  std::vector<QueryOperation> operations = std::exchange(q.operations, {});
  return 0;
}

PyMethodDef query_methods[] = {
    {"match", keywords_method(query_match), METH_VARARGS | METH_KEYWORDS,
     "match($self, pattern=None, node=None, edge=None, start=None, end=None, type=..., type_schema=None, "
     "term=None, term_schema=None, properties=None)\n--\n\n"},
    {"where", keywords_method(query_where), METH_VARARGS | METH_KEYWORDS, "where($self, condition)\n--\n\n"},
    {"return_", keywords_method(query_return), METH_VARARGS | METH_KEYWORDS, "return_($self, *variables)\n--\n\n"},
    {"return_count", query_return_count, METH_NOARGS, "return_count($self)\n--\n\n"},
    {"create", keywords_method(query_create), METH_VARARGS | METH_KEYWORDS,
     "create($self, pattern=None, node=None, edge=None, start=None, end=None, type=..., type_schema=None, "
     "term=None, term_schema=None, properties=None)\n--\n\n"},
    {"merge", keywords_method(query_merge), METH_VARARGS | METH_KEYWORDS,
     "merge($self, pattern=None, node=None, edge=None, start=None, end=None, type=..., type_schema=None, "
     "term=None, term_schema=None, properties=None)\n--\n\n"},
    {"add", keywords_method(query_add), METH_VARARGS | METH_KEYWORDS, "add($self, variable, type=..., term=None)\n--\n\n"},
    {"put", keywords_method(query_put), METH_VARARGS | METH_KEYWORDS,
     "put($self, variable, term=None, term_schema=None)\n--\n\n"},
    {"set", keywords_method(query_set), METH_VARARGS | METH_KEYWORDS,
     "set($self, variable, properties, overwrite)\n--\n\n"},
    {"delete", keywords_method(query_delete), METH_VARARGS | METH_KEYWORDS, "delete($self, *variables)\n--\n\n"},
    {"with_", keywords_method(query_with), METH_VARARGS | METH_KEYWORDS, "with_($self, *variables)\n--\n\n"},
    {"order_by", keywords_method(query_order_by), METH_VARARGS | METH_KEYWORDS,
     "order_by($self, *variables, ascending=True)\n--\n\n"},
    {"limit", keywords_method(query_limit), METH_VARARGS | METH_KEYWORDS, "limit($self, count)\n--\n\n"},
    {"skip", keywords_method(query_skip), METH_VARARGS | METH_KEYWORDS, "skip($self, count)\n--\n\n"},
    {"execute", query_execute, METH_NOARGS, "execute($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot query_slots[] = {
    {Py_tp_doc, const_cast<char*>("Query(graph)\n--\n\n")},
    {Py_tp_new, reinterpret_cast<void*>(query_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<QueryValue>)},
    {Py_tp_traverse, reinterpret_cast<void*>(query_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(query_clear)},
    {Py_tp_methods, query_methods},
    {0, nullptr},
};

PyType_Spec query_spec = {"Query", sizeof(Box<QueryValue>), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
                          query_slots};

}  // namespace

ClassSlot query_class("Query", &query_spec);

PyResult<Ref> new_query(PyObject* store) { return wrap(query_class, QueryValue{Ref::borrow(store), {}, {}}); }

}  // namespace vantrel::py
