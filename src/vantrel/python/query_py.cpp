#include "vantrel/python/query_py.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/python/args.hpp"
#include "vantrel/python/docs.hpp"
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

// ---- what queries share ----------------------------------------------------------------
//
// Builders copy the query they are called on, and a run hands back a copy:
// the operations and the rows are shared between copies instead, each in an
// object of its own that the cycle collector visits once, however many
// queries hold it.

// An append-only list of operations; a query runs a prefix of it. Queries
// made one from another share it while each appends where the list ends.
struct OperationLog {
  OperationVector operations;
};

int log_traverse(PyObject* self, visitproc visit, void* arg) noexcept;
int log_clear(PyObject* self);

PyType_Slot log_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<OperationLog>)},
    {Py_tp_traverse, reinterpret_cast<void*>(log_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(releasing_slot<log_clear>)},
    {0, nullptr},
};
PyType_Spec log_spec = {"vantrel.QueryOperations", sizeof(Box<OperationLog>), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
                        log_slots};
ClassSlot log_class("QueryOperations", &log_spec);

// The rows a run produced; never changed once made (a run makes new ones).
struct RowSet {
  explicit RowSet(Rows rows) noexcept : rows(std::move(rows)) {}
  RowSet(RowSet&&) noexcept = default;
  RowSet& operator=(RowSet&&) noexcept = default;
  // The references go in row order, with the elements of the rows some steps
  // ahead fetched into the cache meanwhile: a row's elements lie all over memory.
  ~RowSet() {
    constexpr std::size_t ahead = 8;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i + ahead < rows.size())
        for (const Bindings::Entry& entry : rows[i + ahead].bindings)
          __builtin_prefetch(std::visit([](const auto& element) { return element.object(); }, entry.value));
      rows[i].bindings.clear();
    }
  }

  Rows rows;
  // Whether some bound element is tracked by the collector: learnt by the
  // first whole visit, since most rows die before any collection sees them.
  enum class Tracked : std::uint8_t { unknown, no, yes } holds_tracked = Tracked::unknown;
};

int rows_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
  Py_VISIT(Py_TYPE(self));
  RowSet& set = unbox<RowSet>(self);
  if (set.holds_tracked == RowSet::Tracked::no) return 0;
  bool any = false;
  for (const MatchRow& row : set.rows)
    for (const Bindings::Entry& entry : row.bindings) {
      if (std::visit([](const auto& e) { return e.tracked(); }, entry.value)) {
        any = true;
        Py_VISIT(std::visit([](const auto& e) { return e.object(); }, entry.value));
      }
    }
  set.holds_tracked = any ? RowSet::Tracked::yes : RowSet::Tracked::no;
  return 0;
}

int rows_clear(PyObject* self) {
  Rows taken = std::exchange(unbox<RowSet>(self).rows, {});
  return 0;
}

PyType_Slot rows_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<RowSet>)},
    {Py_tp_traverse, reinterpret_cast<void*>(rows_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(releasing_slot<rows_clear>)},
    {0, nullptr},
};
PyType_Spec rows_spec = {"vantrel.QueryRows", sizeof(Box<RowSet>), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, rows_slots};
ClassSlot rows_class("QueryRows", &rows_spec);

PyResult<Ref> new_row_set(Rows rows) { return wrap(rows_class, RowSet{std::move(rows)}); }

struct QueryValue {
  QueryValue(Ref store, Ref log, std::size_t length, Ref rows)
      : store(std::move(store)), log(std::move(log)), length(length), rows(std::move(rows)) {}
  QueryValue(QueryValue&& o) noexcept
      : store(std::move(o.store)), log(std::move(o.log)), length(o.length), rows(std::move(o.rows)) {}

  Ref store;           // the graph store object, shared with the Graph and other queries
  Ref log;             // an OperationLog object, or null before the first operation
  std::size_t length;  // the operations of this query: the first `length` of the log
  Ref rows;            // a RowSet object, or null for no rows
  Borrow borrow;
};

QueryValue& query_value(PyObject* self) noexcept { return unbox<QueryValue>(self); }
Graph& graph_of(const QueryValue& q) noexcept { return store_graph(q.store.get()); }

OperationList operations_of(const QueryValue& q) noexcept {
  if (!q.log) return {};
  return OperationList{&unbox<OperationLog>(q.log.get()).operations, q.length};
}

std::size_t row_count(const QueryValue& q) noexcept { return q.rows ? unbox<RowSet>(q.rows.get()).rows.size() : 0; }

int log_traverse(PyObject* self, visitproc visit, void* arg) noexcept;

// A method holds its receiver for the whole call: Python code it runs (a
// constant's callable, a comparison) cannot reach the same query meanwhile,
// while another thread using the query waits for the call to end.
class Hold {
 public:
  explicit Hold(QueryValue& q) {
    auto taken = q.borrow.enter("query");
    if (taken) {
      guard_ = std::move(*taken);
      held_ = true;
    } else if (std::holds_alternative<err::LockError>(taken.error())) {
      PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
    } else {
      to_python_exception(taken.error());  // a request to stop while waiting
    }
  }
  explicit operator bool() const noexcept { return held_; }

 private:
  ThreadHold::Guard guard_;
  bool held_ = false;
};

// A new Query object: the same store, and the receiver's operations and rows
// (shared: neither ever changes in place).
PyResult<Ref> copy_of(const QueryValue& q) { return wrap(query_class, QueryValue{q.store, q.log, q.length, q.rows}); }

// copy.copy and copy.deepcopy: what a builder returns, without appending. The
// store is shared, never duplicated.
PyObject* query_copy(PyObject* self, PyObject*) {
  return guard([&]() -> PyObject* {
    QueryValue& q = query_value(self);
    Hold hold(q);
    if (!hold) return nullptr;
    return result(copy_of(q));
  });
}

// ---- argument conversion ------------------------------------------------------------

PyResult<std::optional<std::string>> optional_text(PyObject* obj, const char* param) {
  if (absent(obj)) return std::optional<std::string>();
  auto text = str_argument(obj, param);
  if (!text) return pending();
  return std::optional<std::string>(std::string(*text));
}

// The text of a str argument without a copy: valid while the caller holds the argument.
PyResult<std::optional<std::string_view>> optional_view(PyObject* obj, const char* param) {
  if (absent(obj)) return std::optional<std::string_view>();
  auto text = str_argument(obj, param);
  if (!text) return pending();
  return std::optional<std::string_view>(*text);
}

PyResult<std::string> text(PyObject* obj, const char* param) {
  auto view = str_argument(obj, param);
  if (!view) return pending();
  return std::string(*view);
}


// A Python bool, or a NumPy bool (recognised by its class, so NumPy is not needed).
PyResult<bool> bool_argument(PyObject* obj, const char* param) {
  if (PyBool_Check(obj)) return obj == Py_True;
  Ref module = Ref::steal(
      calling([&] { return PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__module__"); }));
  if (!module) PyErr_Clear();
  auto name = class_name(obj);
  if (module && PyUnicode_Check(module.get()) && PyUnicode_CompareWithASCIIString(module.get(), "numpy") == 0 &&
      name && (*name == "bool_" || *name == "bool")) {
    int truth = is_true(obj);
    if (truth < 0) return pending();
    return truth != 0;
  }
  return wrong_argument(obj, param, "bool");
}

// An int, or an object usable as an index, as an unsigned 64-bit count.
PyResult<std::uint64_t> count_argument(PyObject* obj) {
  Ref index = Ref::steal(calling([&] { return PyNumber_Index(obj); }));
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
  if (*operation) {
    OperationLog* log = q.log ? &unbox<OperationLog>(q.log.get()) : nullptr;
    if (log && log->operations.size() != q.length && Py_REFCNT(q.log.get()) == 1) {
      // Appended to by a query that is gone: nobody else runs the tail.
      // Moved out first: their release may run finalizers, and a collection
      // then visits the list, which must hold only live operations.
      OperationVector tail(std::make_move_iterator(log->operations.begin() + static_cast<std::ptrdiff_t>(q.length)),
                           std::make_move_iterator(log->operations.end()));
      log->operations.resize(q.length);
    }
    if (!log || log->operations.size() != q.length) {
      // Another query appended past this one's end: this one branches off
      // with a list of its own.
      OperationLog fresh;
      fresh.operations.reserve(q.length + 1);
      for (std::size_t i = 0; i < q.length; ++i)
        fresh.operations.push_back(std::make_unique<const QueryOperation>(clone_operation(*log->operations[i])));
      auto made = wrap(log_class, std::move(fresh));
      if (!made) return nullptr;
      q.log = std::move(*made);
      log = &unbox<OperationLog>(q.log.get());
    }
    log->operations.push_back(std::make_unique<const QueryOperation>(std::move(**operation)));
    ++q.length;
  }
  return result(copy_of(q));
}

Result<void> check_name(const std::string& name) { return validate_variable_name(name); }

enum class PatternMethod { Match, Create, Merge };

const char* const pattern_names[] = {"pattern",     "node", "edge",       "start", "end", "type", "type_schema",
                                     "term",        "term_schema", "properties", nullptr};

// The form is chosen by the first of pattern, node and edge given: a pattern
// uses nothing else, a node the five parts, an edge everything. An argument
// that the form would ignore is refused rather than dropped without a word.
bool only_used_arguments(const std::optional<std::string_view>& pattern, const std::optional<std::string>& node,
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

PyObject* pattern_builder(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                          const char* format, PatternMethod method) {
  PyObject *pattern_obj = nullptr, *node_obj = nullptr, *edge_obj = nullptr, *start_obj = nullptr,
           *end_obj = nullptr, *type_obj = nullptr, *type_schema_obj = nullptr, *term_obj = nullptr,
           *term_schema_obj = nullptr, *properties_obj = nullptr;
  if (!parse_fast_arguments(args, nargs, kwnames, format, pattern_names, &pattern_obj, &node_obj, &edge_obj,
                            &start_obj, &end_obj, &type_obj, &type_schema_obj, &term_obj, &term_schema_obj,
                            &properties_obj))
    return nullptr;
  return append(self, [&]() -> PyResult<std::optional<QueryOperation>> {
    auto pattern = optional_view(pattern_obj, "pattern");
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

PyObject* query_match(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&] { return pattern_builder(self, args, nargs, kwnames, "|OOOOOOOOOO:match", PatternMethod::Match); });
}

PyObject* query_create(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&] { return pattern_builder(self, args, nargs, kwnames, "|OOOOOOOOOO:create", PatternMethod::Create); });
}

PyObject* query_merge(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&] { return pattern_builder(self, args, nargs, kwnames, "|OOOOOOOOOO:merge", PatternMethod::Merge); });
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

PyObject* query_add(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const char* const names[] = {"variable", "type", "term", nullptr};
    PyObject *variable_obj, *type_obj = nullptr, *term_obj = nullptr;
    if (!parse_fast_arguments(args, nargs, kwnames, "O|OO:add", names, &variable_obj, &type_obj, &term_obj))
      return nullptr;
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

// Makes `rows` the query's rows.
void keep_rows(QueryValue& q, Rows& rows) {
  if (rows.empty()) {
    q.rows.reset();
    return;
  }
  // A request to stop may be on its way out: it waits while the rows are stored.
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  auto made = new_row_set(std::move(rows));
  if (made) {
    q.rows = std::move(*made);
  } else {
    PyErr_Clear();  // memory ran out: the rows are lost, the query stays usable
    q.rows.reset();
  }
  PyErr_Restore(type, value, traceback);
}

// Runs the operations over the query's rows, once the graph's gate is passed.
// The rows as they stand when the run ends, however it ends, become the
// query's rows.
bool run(QueryValue& q) {
  Graph& graph = graph_of(q);
  auto pass = graph.gate().enter("query");
  if (!pass) {
    to_python_exception(pass.error());
    return false;
  }
  Rows rows;
  if (q.rows) {
    RowSet& set = unbox<RowSet>(q.rows.get());
    // Shared rows are copied; the query's own are taken.
    if (Py_REFCNT(q.rows.get()) == 1) {
      rows = std::exchange(set.rows, {});
    } else {
      // Nothing is locked yet: Ctrl-C stops a long copy, and the query keeps
      // its rows. They never change, and are held while the handlers run.
      Ref held = q.rows;
      rows.reserve(set.rows.size());
      for (const MatchRow& row : set.rows) {
        if (rows.size() % 4096 == 4095 && calling([] { return PyErr_CheckSignals(); }) < 0) return false;
        rows.push_back(row);
      }
    }
  }
  // The rows are kept however the run ends. Keeping them makes an object,
  // which may start a collection and so run Python code: not from a
  // destructor, where a thread's forced unwind could not pass.
  std::optional<VantrelError> failure;
  try {
    auto done = execute_operations(graph, rows, operations_of(q));
    if (!done) failure = std::move(done).error();
  } catch (const std::exception&) {
    keep_rows(q, rows);
    throw;
  } catch (...) {
    mark_thread_dying();  // see guarded()
    throw;
  }
  keep_rows(q, rows);
  if (failure) to_python_exception(*failure);
  return !failure;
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
    return PyLong_FromSize_t(row_count(q));
  });
}

// One returned name: a bound element, or with a leading "$" a binding of the row's context.
struct ReturnName {
  std::string name;
  bool context;
  Ref key;
  PropertyName interned;  // of `name`
};

PyResult<Ref> returned_value(const MatchRow& row, const ReturnName& name) {
  if (name.context) {
    auto element = row.row_context.get(name.name);
    if (!element) return raise_pending(element.error());
    if (const TypePtr* type = std::get_if<TypePtr>(&*element)) return type_to_python(*type);
    return term_to_python(std::get<TermPtr>(*element));
  }
  const QueryResult* bound = row.bindings.find(name.interned);
  if (!bound) return raise_pending(err::VariableNotFound{name.name, "return"});
  if (const Node* node = std::get_if<Node>(bound)) return node_to_python(*node);
  return edge_to_python(std::get<Edge>(*bound));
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
      names.push_back(ReturnName{std::move(name), context, std::move(key), PropertyName()});
    }
    if (!run(q)) return nullptr;
    // Looked up once the run has bound them.
    for (ReturnName& name : names) name.interned = PropertyName::lookup(name.name);
    // The rows object is held for the loop: they cannot change while the
    // query is held, and creating the objects may run Python code.
    Ref held = q.rows;
    const Rows none;
    const Rows& rows = held ? unbox<RowSet>(held.get()).rows : none;
    Ref list = Ref::steal(calling([&] { return PyList_New(static_cast<Py_ssize_t>(rows.size())); }));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // Nothing is locked here: Ctrl-C stops a long hand-out.
      if (i % 1024 == 1023 && calling([] { return PyErr_CheckSignals(); }) < 0) return nullptr;
      Ref dict = Ref::steal(calling([] { return PyDict_New(); }));
      if (!dict) return nullptr;
      bool containers = false;
      for (const ReturnName& name : names) {
        auto value = returned_value(rows[i], name);
        if (!value || PyDict_SetItem(dict.get(), name.key.get(), value->get()) < 0) return nullptr;
        containers = containers || PyObject_GC_IsTracked(value->get());
      }
      // A dict of elements that can never reach a container (most hold
      // strings and numbers) is left to the collector no more than a dict of
      // numbers would be: the dict tracks itself again if one is put in.
      if (!containers && PyObject_GC_IsTracked(dict.get())) PyObject_GC_UnTrack(dict.get());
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
    return wrap_new(cls, QueryValue{Ref::borrow(store_of_graph(graph_obj)), Ref(), 0, Ref()});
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

int log_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
  Py_VISIT(Py_TYPE(self));
  for (const auto& operation : unbox<OperationLog>(self).operations)
    if (int rc = visit_operation(*operation, visit, arg)) return rc;
  return 0;
}

int log_clear(PyObject* self) {
  OperationVector taken = std::exchange(unbox<OperationLog>(self).operations, {});
  return 0;
}

int query_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
  Py_VISIT(Py_TYPE(self));
  const QueryValue& q = query_value(self);
  Py_VISIT(q.store.get());
  Py_VISIT(q.log.get());
  Py_VISIT(q.rows.get());
  return 0;
}

int query_clear(PyObject* self) {
  QueryValue& q = query_value(self);
  if (q.borrow.held()) return 0;
  // Released here, with the query already empty. The store stays: it is
  // cleared on its own.
  Ref log = std::move(q.log), rows = std::move(q.rows);
  q.length = 0;
  return 0;
}

PyMethodDef query_methods[] = {
    {"match", fast_keywords_method(query_match), METH_FASTCALL | METH_KEYWORDS, docs::query_match},
    {"where", keywords_method(query_where), METH_VARARGS | METH_KEYWORDS, docs::query_where},
    {"return_", keywords_method(query_return), METH_VARARGS | METH_KEYWORDS, docs::query_return},
    {"return_count", query_return_count, METH_NOARGS, docs::query_return_count},
    {"create", fast_keywords_method(query_create), METH_FASTCALL | METH_KEYWORDS, docs::query_create},
    {"merge", fast_keywords_method(query_merge), METH_FASTCALL | METH_KEYWORDS, docs::query_merge},
    {"add", fast_keywords_method(query_add), METH_FASTCALL | METH_KEYWORDS, docs::query_add},
    {"put", keywords_method(query_put), METH_VARARGS | METH_KEYWORDS, docs::query_put},
    {"set", keywords_method(query_set), METH_VARARGS | METH_KEYWORDS, docs::query_set},
    {"delete", keywords_method(query_delete), METH_VARARGS | METH_KEYWORDS, docs::query_delete},
    {"with_", keywords_method(query_with), METH_VARARGS | METH_KEYWORDS, docs::query_with},
    {"order_by", keywords_method(query_order_by), METH_VARARGS | METH_KEYWORDS, docs::query_order_by},
    {"limit", keywords_method(query_limit), METH_VARARGS | METH_KEYWORDS, docs::query_limit},
    {"skip", keywords_method(query_skip), METH_VARARGS | METH_KEYWORDS, docs::query_skip},
    {"execute", query_execute, METH_NOARGS, docs::query_execute},
    {"__copy__", query_copy, METH_NOARGS, docs::query_copy},
    {"__deepcopy__", query_copy, METH_O, docs::query_deepcopy},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot query_slots[] = {
    {Py_tp_doc, const_cast<char*>(docs::query)},
    {Py_tp_new, reinterpret_cast<void*>(query_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<QueryValue>)},
    {Py_tp_traverse, reinterpret_cast<void*>(query_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(releasing_slot<query_clear>)},
    {Py_tp_methods, query_methods},
    {0, nullptr},
};

PyType_Spec query_spec = {"vantrel.Query", sizeof(Box<QueryValue>), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
                          query_slots};

}  // namespace

ClassSlot query_class("Query", &query_spec);

PyResult<Ref> new_query(PyObject* store) { return wrap(query_class, QueryValue{Ref::borrow(store), Ref(), 0, Ref()}); }

}  // namespace vantrel::py
