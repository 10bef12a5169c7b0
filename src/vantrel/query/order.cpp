/*
 * Sorts query rows for ORDER BY. parse_order_keys splits each key into a variable and a property
 * name. order_rows looks each row's values up once into a table, sorts row positions with
 * stable_merge_sort using compare_values key by key, and only then moves the rows into their new
 * order. A request to stop, heard by the poll or raised inside a comparison, sets a flag that
 * makes the comparator and the sort give up, and the rows are left untouched.
 */
#include "vantrel/query/order.hpp"

#include "vantrel/runtime/text.hpp"
#include "vantrel/runtime/boundary.hpp"
#include "vantrel/runtime/interrupt.hpp"
#include "vantrel/utils/validation.hpp"

namespace vantrel {

namespace {

// A pending exception: a request to stop stays pending (true); any other is discarded.
bool stop_requested() {
  if (!PyErr_ExceptionMatches(PyExc_Exception)) return true;
  PyErr_Clear();
  return false;
}

}  // namespace

Ordering compare_values(PyObject* a, PyObject* b, bool& interrupted) {
  if (!a || !b) {
    // Two absent values tie; one absent value sorts after the present one, so a null against 3
    // gives Greater.
    if (a == b) return Ordering::Equal;
    return a ? Ordering::Less : Ordering::Greater;
  }
  // The first question Python answers true decides; when all three are false, as for NaN against
  // 1.0, the texts decide.
  for (auto [op, answer] : {std::pair{Py_EQ, Ordering::Equal}, std::pair{Py_LT, Ordering::Less},
                            std::pair{Py_GT, Ordering::Greater}}) {
    py::Ref result = py::Ref::steal(py::rich_compare(a, b, op));
    int truth = result ? py::is_true(result.get()) : -1;
    if (truth < 0) {
      if (stop_requested()) {
        interrupted = true;
        return Ordering::Equal;
      }
      // Any other error only skips the remaining questions and falls through to the texts.
      break;
    }
    if (truth) return answer;
  }
  std::optional<std::string> ta = py::printable_unless_stopped(a);
  std::optional<std::string> tb = ta ? py::printable_unless_stopped(b) : std::nullopt;
  if (!tb) {
    interrupted = true;  // a request to stop from a str(), left pending
    return Ordering::Equal;
  }
  int c = ta->compare(*tb);  // byte-wise, as unsigned char
  return c < 0 ? Ordering::Less : c > 0 ? Ordering::Greater : Ordering::Equal;
}

Result<std::vector<std::pair<std::string, std::string>>> parse_order_keys(const std::vector<std::string>& keys) {
  std::vector<std::pair<std::string, std::string>> parsed;
  parsed.reserve(keys.size());
  for (const std::string& key : keys) {
    std::size_t dot = key.find('.');
    // Exactly one dot: "n.age" gives (n, age), while "age" and "n.a.b" are rejected.
    if (dot == std::string::npos || key.find('.', dot + 1) != std::string::npos)
      return std::unexpected(err::InvalidQuery{"Invalid variable provided: " + key, "order by"});
    std::string variable = key.substr(0, dot), property = key.substr(dot + 1);
    VT_CHECK(validate_variable_name(variable));
    VT_CHECK(validate_variable_name(property));
    parsed.emplace_back(std::move(variable), std::move(property));
  }
  return parsed;
}

Result<void> order_rows(Rows& rows, const std::vector<std::pair<std::string, std::string>>& keys,
                        bool ascending) {
  if (rows.size() < 2) return {};
  // The rows' copies own their property maps and nothing writes them, so each
  // value is looked up once instead of at every comparison.
  std::size_t width = keys.size();
  std::vector<PropertyName> variables, properties;
  for (const auto& [variable, property] : keys) {
    variables.push_back(PropertyName::lookup(variable));
    properties.push_back(PropertyName::lookup(property));
  }
  // Row-major table: row r's value for key k sits at r * width + k, left null when the variable is
  // unbound or the property missing, so it sorts last.
  std::vector<py::Ref> values(rows.size() * width);
  // Comparisons of numbers and texts never look for signals themselves.
  StopPoll<14> poll;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    VT_CHECK(poll.step());
    for (std::size_t k = 0; k < width; ++k) {
      const QueryResult* bound = rows[r].bindings.find(variables[k]);
      if (!bound) continue;
      if (PyObject* value = find_property(result_properties(*bound), properties[k]))
        values[r * width + k] = py::Ref::borrow(value);
    }
  }
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  bool interrupted = false;
  Result<void> stopped;  // a request to stop heard between comparisons
  // Positions are sorted instead of rows, so each row moves only once, below.
  stable_merge_sort(order, [&](std::size_t a, std::size_t b) {
    if (interrupted) return false;
    if (stopped = poll.step(); !stopped) {
      interrupted = true;
      return false;
    }
    for (std::size_t k = 0; k < width; ++k) {
      Ordering o = compare_values(values[a * width + k].get(), values[b * width + k].get(), interrupted);
      if (interrupted) return false;
      if (o != Ordering::Equal) return ascending ? o == Ordering::Less : o == Ordering::Greater;
    }
    return false;
  }, [&] { return interrupted; });
  // The poll's error takes precedence over a comparison's pending stop; both return before any row
  // moves.
  if (!stopped) return stopped;
  if (interrupted) return std::unexpected(py::from_python_exception());
  Rows sorted;
  sorted.reserve(rows.size());
  for (std::size_t i : order) sorted.push_back(std::move(rows[i]));
  rows.swap(sorted);
  return {};
}

}  // namespace vantrel
