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
  for (const auto& [list, objects] : *known)
    if (list == names) return &objects;
  std::vector<PyObject*> objects;
  for (std::size_t i = 0; i < count; ++i) {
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

}  // namespace

bool parse_plain_arguments(PyObject* args, PyObject* kwargs, const char* format, const char* const* names,
                           PyObject** const* slots, std::size_t count) {
  constexpr std::size_t most = 16;
  // The parameters are those of the format (a caller may pass spare slots).
  std::size_t parameters = 0, required = 0;
  bool optional = false;
  for (const char* f = format; *f && *f != ':'; ++f) {
    if (*f == '|') {
      optional = true;
    } else {
      ++parameters;
      if (!optional) ++required;
    }
  }
  count = std::min(count, parameters);
  std::size_t positional = static_cast<std::size_t>(PyTuple_Size(args));
  if (count > most || positional > count) return false;
  PyObject* given[most] = {};
  for (std::size_t i = 0; i < positional; ++i) given[i] = PyTuple_GetItem(args, static_cast<Py_ssize_t>(i));
  if (kwargs && PyDict_Size(kwargs) > 0) {
    const std::vector<PyObject*>* keys = interned_names(names, count);
    if (!keys) return false;
    Py_ssize_t at = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &at, &key, &value)) {
      std::size_t i = 0;
      while (i < count && (*keys)[i] != key) ++i;
      if (i == count || given[i]) return false;
      given[i] = value;
    }
  }
  for (std::size_t i = 0; i < required; ++i)
    if (!given[i]) return false;
  for (std::size_t i = 0; i < count; ++i)
    if (given[i]) *slots[i] = given[i];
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
