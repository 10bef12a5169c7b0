/*
 * Parses the arguments of methods whose formats hold only "O" parameters without the interpreter's
 * parser. Positional and keyword values go into a fixed array by parameter index, with keywords
 * found by comparing interned name pointers, and the slots are written only when every required
 * parameter is present. Any other case returns false with no exception set, and the templates in
 * args.hpp then rerun the interpreter's parser, which raises the right error. pack_fast_arguments
 * builds that parser's tuple and dict for fastcall methods.
 */
#include "vantrel/python/args.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace vantrel::py {

namespace {

// The parameter names of each list as interned string objects, kept for the
// process: keywords at call sites are interned too, so a pointer compares them.
const std::vector<PyObject*>* interned_names(const char* const* names, std::size_t count) {
  // Never destroyed: the strings it holds outlive it.
  static auto* known = new std::vector<std::pair<const char* const*, std::vector<PyObject*>>>();
  // Lists are told apart by the address of their names array, so each static array is interned
  // once and then found by a linear scan.
  for (const auto& [list, objects] : *known)
    if (list == names) return &objects;
  std::vector<PyObject*> objects;
  for (std::size_t i = 0; i < count; ++i) {
    // On failure the references made so far are dropped and the error is cleared, so a null result
    // only sends the caller to the interpreter's parser.
    PyObject* name = PyUnicode_InternFromString(names[i]);
    if (!name) {
      PyErr_Clear();
      for (PyObject* made : objects) Py_DECREF(made);
      return nullptr;
    }
    objects.push_back(name);
  }
  known->emplace_back(names, std::move(objects));
  return &known->back().second;
}

// Size of the stack array `given`; a larger count returns false and takes the interpreter's path.
constexpr std::size_t most_parameters = 16;

// The parameters of a format, and how many of them come before its "|"
// (required); a caller may pass more slots than there are parameters.
struct Parameters {
  std::size_t count = 0, required = 0;
};

// Every character before ':' except '|' counts as one parameter, which holds only for "O" formats:
// "OO|O:f" gives count 3, required 2.
Parameters parameters_of(const char* format) noexcept {
  Parameters p;
  bool optional = false;
  for (const char* f = format; *f && *f != ':'; ++f) {
    if (*f == '|') {
      optional = true;
    } else {
      ++p.count;
      if (!optional) ++p.required;
    }
  }
  return p;
}

// The keyword `key` given `value`: false when it names no parameter or one given already.
bool take_keyword(const std::vector<PyObject*>& keys, std::size_t count, PyObject* key, PyObject* value,
                  PyObject** given) noexcept {
  // A key that is another str object with the same text misses here, and the false result then
  // costs only the slower parser, not a wrong answer. A keyword for a slot already filled
  // positionally also returns false.
  std::size_t i = 0;
  while (i < count && keys[i] != key) ++i;
  if (i == count || given[i]) return false;
  given[i] = value;
  return true;
}

// Every required parameter given: the slots are filled.
bool fill_slots(PyObject* const* given, std::size_t count, std::size_t required, PyObject** const* slots) noexcept {
  for (std::size_t i = 0; i < required; ++i)
    if (!given[i]) return false;
  // Only given slots are written, so an omitted optional slot keeps whatever the caller stored in
  // it beforehand.
  for (std::size_t i = 0; i < count; ++i)
    if (given[i]) *slots[i] = given[i];
  return true;
}

}  // namespace

bool parse_plain_arguments(PyObject* args, PyObject* kwargs, const char* format, const char* const* names,
                           PyObject** const* slots, std::size_t count) {
  const Parameters parameters = parameters_of(format);
  count = std::min(count, parameters.count);
  std::size_t positional = static_cast<std::size_t>(PyTuple_Size(args));
  // Too many positionals, like too many parameters, is left for the interpreter's parser to
  // report.
  if (count > most_parameters || positional > count) return false;
  PyObject* given[most_parameters] = {};
  for (std::size_t i = 0; i < positional; ++i) given[i] = PyTuple_GetItem(args, static_cast<Py_ssize_t>(i));
  if (kwargs && PyDict_Size(kwargs) > 0) {
    const std::vector<PyObject*>* keys = interned_names(names, count);
    if (!keys) return false;
    Py_ssize_t at = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &at, &key, &value))
      if (!take_keyword(*keys, count, key, value, given)) return false;
  }
  return fill_slots(given, count, parameters.required, slots);
}

bool parse_plain_fast_arguments(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, const char* format,
                                const char* const* names, PyObject** const* slots, std::size_t count) {
  const Parameters parameters = parameters_of(format);
  count = std::min(count, parameters.count);
  std::size_t positional = static_cast<std::size_t>(nargs);
  if (count > most_parameters || positional > count) return false;
  PyObject* given[most_parameters] = {};
  for (std::size_t i = 0; i < positional; ++i) given[i] = args[i];
  // Keyword values follow the positionals in `args`: the value for kwnames[k] sits at args[nargs +
  // k].
  Py_ssize_t keywords = kwnames ? PyTuple_Size(kwnames) : 0;
  if (keywords > 0) {
    const std::vector<PyObject*>* keys = interned_names(names, count);
    if (!keys) return false;
    for (Py_ssize_t k = 0; k < keywords; ++k)
      if (!take_keyword(*keys, count, PyTuple_GetItem(kwnames, k), args[nargs + k], given)) return false;
  }
  return fill_slots(given, count, parameters.required, slots);
}

bool pack_fast_arguments(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Ref& tuple, Ref& dict) {
  tuple = Ref::steal(calling([&] { return PyTuple_New(nargs); }));
  if (!tuple) return false;
  // PyTuple_SetItem steals a reference, so each borrowed argument is given its own before it is
  // stored.
  for (Py_ssize_t i = 0; i < nargs; ++i) PyTuple_SetItem(tuple.get(), i, Ref::borrow(args[i]).release());  // steals
  Py_ssize_t keywords = kwnames ? PyTuple_Size(kwnames) : 0;
  // With no keywords `dict` stays null, which the interpreter's parser reads as no keyword
  // arguments.
  if (keywords == 0) return true;
  dict = Ref::steal(calling([] { return PyDict_New(); }));
  if (!dict) return false;
  for (Py_ssize_t k = 0; k < keywords; ++k)
    if (PyDict_SetItem(dict.get(), PyTuple_GetItem(kwnames, k), args[nargs + k]) < 0) return false;
  return true;
}

std::unexpected<PyErrSet> wrong_argument(PyObject* obj, const char* param, const char* expected) {
  std::string name = class_name_or(obj, "?");
  PyErr_Format(PyExc_TypeError, "argument '%s' must be %s, not %s", param, expected, name.c_str());
  return pending();
}

PyResult<std::string_view> str_argument(PyObject* obj, const char* param) {
  if (!obj || !PyUnicode_Check(obj)) return wrong_argument(obj ? obj : Py_None, param, "str");
  return str_view(obj);
}

}  // namespace vantrel::py
