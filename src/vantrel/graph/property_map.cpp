#include "vantrel/graph/property_map.hpp"

#include <vector>

#include "vantrel/python/args.hpp"

namespace vantrel {

namespace {

// module.attribute, looked up through the import machinery on every call so
// that nothing Python-side is cached inside the extension.
py::PyResult<py::Ref> import_attribute(const char* module, const char* attribute) {
  py::Ref mod = py::Ref::steal(PyImport_ImportModule(module));
  if (!mod) return py::pending();
  py::Ref attr = py::Ref::steal(PyObject_GetAttrString(mod.get(), attribute));
  if (!attr) return py::pending();
  return attr;
}

py::PyResult<py::Ref> call_one(PyObject* callable, PyObject* argument) {
  py::Ref out = py::Ref::steal(PyObject_CallFunctionObjArgs(callable, argument, nullptr));
  if (!out) return py::pending();
  return out;
}

std::unexpected<py::PyErrSet> refuse(PyObject* obj, const char* what, const char* expected) {
  std::string name = py::class_name_or(obj, "?");
  PyErr_Format(PyExc_TypeError, "%s must be %s, not %s", what, expected, name.c_str());
  return py::pending();
}

py::PyResult<py::Ref> immutable_dict(PyObject* value) {
  py::Ref copy = py::Ref::steal(PyDict_New());
  if (!copy) return py::pending();
  Py_ssize_t pos = 0;
  PyObject *raw_key, *raw_item;
  while (PyDict_Next(value, &pos, &raw_key, &raw_item)) {
    // Strong references: hashing a key runs Python code that may change `value`.
    py::Ref key = py::Ref::borrow(raw_key), item = py::Ref::borrow(raw_item);
    auto frozen = make_deeply_immutable(item.get());
    if (!frozen) return py::pending();
    if (PyDict_SetItem(copy.get(), key.get(), frozen->get()) < 0) return py::pending();
  }
  auto proxy = import_attribute("types", "MappingProxyType");
  if (!proxy) return py::pending();
  return call_one(proxy->get(), copy.get());
}

py::PyResult<py::Ref> immutable_list(PyObject* value) {
  std::vector<py::Ref> items;
  for (Py_ssize_t i = 0; i < PyList_Size(value); ++i) {
    py::Ref item = py::Ref::borrow(PyList_GetItem(value, i));
    auto frozen = make_deeply_immutable(item.get());
    if (!frozen) return py::pending();
    items.push_back(std::move(*frozen));
  }
  py::Ref tuple = py::Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
  if (!tuple) return py::pending();
  for (std::size_t i = 0; i < items.size(); ++i)
    PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), items[i].release());  // steals
  return tuple;
}

}  // namespace

Result<PropertyMap> clone_property_map(const SharedPropertyMap& map) {
  py::InterpreterLock interpreter;
  auto guard = map->read("clone property map");
  if (!guard) return std::unexpected(std::move(guard).error());
  PropertyMap copy;
  for (const auto& entry : **guard) copy.assign(entry.key, entry.value);
  return copy;
}

py::PyResult<PropertyMap> python_to_property_map(PyObject* obj) {
  if (!PyDict_Check(obj)) return refuse(obj, "properties", "dict");
  auto deepcopy = import_attribute("copy", "deepcopy");
  if (!deepcopy) return py::pending();
  PropertyMap map;
  Py_ssize_t pos = 0;
  PyObject *raw_key, *raw_value;
  while (PyDict_Next(obj, &pos, &raw_key, &raw_value)) {
    // Strong references: a value's __deepcopy__ may change the caller's dict.
    py::Ref key = py::Ref::borrow(raw_key), value = py::Ref::borrow(raw_value);
    if (!PyUnicode_Check(key.get())) return refuse(key.get(), "property names", "str");
    auto name = py::str_view(key.get());
    if (!name) return py::pending();
    std::string owned(*name);
    auto copy = call_one(deepcopy->get(), value.get());
    if (!copy) return py::pending();
    map.assign(std::move(owned), std::move(*copy));
  }
  return map;
}

py::PyResult<py::Ref> property_map_to_python(const PropertyMap& map) {
  py::Ref view = py::Ref::steal(PyDict_New());
  if (!view) return py::pending();
  auto deepcopy = import_attribute("copy", "deepcopy");
  if (!deepcopy) return py::pending();
  for (const auto& entry : map) {
    auto copy = call_one(deepcopy->get(), entry.value.get());
    if (!copy) return py::pending();
    auto frozen = make_deeply_immutable(copy->get());
    if (!frozen) return py::pending();
    py::Ref name = py::new_str(entry.key);
    if (!name || PyDict_SetItem(view.get(), name.get(), frozen->get()) < 0) return py::pending();
  }
  auto proxy = import_attribute("types", "MappingProxyType");
  if (!proxy) return py::pending();
  return call_one(proxy->get(), view.get());
}

py::PyResult<py::Ref> make_deeply_immutable(PyObject* value) {
  // Nesting follows user data (and a self-containing list never ends):
  // the interpreter's recursion limit bounds it with RecursionError.
  if (Py_EnterRecursiveCall(" while making a property value read-only")) return py::pending();
  struct Leave {
    ~Leave() { Py_LeaveRecursiveCall(); }
  } leave;
  if (PyDict_Check(value)) return immutable_dict(value);
  if (PyList_Check(value)) return immutable_list(value);
  return py::Ref::borrow(value);
}

std::string property_map_to_string(const PropertyMap& map) {
  py::InterpreterLock interpreter;
  std::string out = "{";
  bool first = true;
  for (const auto& entry : map) {
    if (!first) out += ", ";
    first = false;
    out += '\'';
    out += entry.key;
    out += "': ";
    if (auto text = py::object_text(entry.value.get(), py::TextForm::repr)) {
      out += *text;
    } else {
      PyErr_Clear();
      out += "None";
    }
  }
  out += '}';
  return out;
}

}  // namespace vantrel
