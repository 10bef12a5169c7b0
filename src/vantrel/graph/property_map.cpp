#include "vantrel/graph/property_map.hpp"

#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vantrel/runtime/boundary.hpp"
#include "vantrel/runtime/text.hpp"

namespace vantrel {

namespace {

// module.attribute, looked up through the import machinery on every call so
// that nothing Python-side is cached inside the extension.
py::PyResult<py::Ref> import_attribute(const char* module, const char* attribute) {
  // The names as string objects, made once (the module and its attribute are
  // looked up every time).
  // Kept for the process, and never destroyed: the strings it holds outlive it.
  static auto* names = new std::vector<std::pair<const char*, PyObject*>>();
  auto name_of = [](const char* text) -> PyObject* {
    for (const auto& [known, object] : *names)
      if (known == text) return object;
    PyObject* object = PyUnicode_InternFromString(text);
    if (object) names->emplace_back(text, object);
    return object;
  };
  PyObject* module_name = name_of(module);
  PyObject* attribute_name = name_of(attribute);
  if (!module_name || !attribute_name) return py::pending();
  // The interpreter's table of modules first: a full import statement would
  // cost more than the conversion it serves.
  py::Ref mod = py::Ref::steal(PyImport_GetModule(module_name));
  if (!mod && PyErr_Occurred()) return py::pending();
  if (!mod || mod.get() == Py_None) mod = py::Ref::steal(py::calling([&] { return PyImport_ImportModule(module); }));
  if (!mod) return py::pending();
  py::Ref attr = py::Ref::steal(py::calling([&] { return PyObject_GetAttr(mod.get(), attribute_name); }));
  if (!attr) return py::pending();
  return attr;
}

py::PyResult<py::Ref> call_one(PyObject* callable, PyObject* argument) {
  py::Ref out = py::Ref::steal(py::call_one_argument(callable, argument));
  if (!out) return py::pending();
  return out;
}

// The standard library's copy.deepcopy, as the module was first imported.
PyObject* standard_deepcopy = nullptr;

// Objects that the standard copy.deepcopy returns as they are: asking it
// would cost a Python call per value for nothing. A deepcopy that someone has
// put in its place is always asked.
bool copies_to_itself(PyObject* deepcopy, PyObject* value) noexcept {
  if (deepcopy != standard_deepcopy) return false;
  return value == Py_None || PyLong_CheckExact(value) || PyUnicode_CheckExact(value) || PyFloat_CheckExact(value) ||
         PyBool_Check(value) || PyBytes_CheckExact(value);
}

py::PyResult<py::Ref> deep_copy(PyObject* deepcopy, PyObject* value) {
  if (copies_to_itself(deepcopy, value)) return py::Ref::borrow(value);
  return call_one(deepcopy, value);
}

std::unexpected<py::PyErrSet> refuse(PyObject* obj, const char* what, const char* expected) {
  std::string name = py::class_name_or(obj, "?");
  PyErr_Format(PyExc_TypeError, "%s must be %s, not %s", what, expected, name.c_str());
  return py::pending();
}

std::unexpected<py::PyErrSet> contains_itself_error(std::optional<std::string_view> property) {
  std::string message = property ? "property '" + std::string(*property) + "' contains itself"
                                 : std::string("property value contains itself");
  PyErr_SetString(PyExc_ValueError, message.c_str());
  return py::pending();
}

// What make_deeply_immutable descends into.
bool is_container(PyObject* value) noexcept { return PyDict_Check(value) || PyList_Check(value); }

// Whether a list or dict reaches itself through lists and dicts. Runs no
// Python code, so the borrowed references stay valid throughout.
bool reaches_itself(PyObject* value) {
  if (!is_container(value)) return false;
  std::unordered_map<PyObject*, bool> open;  // true while on the current path
  struct Frame {
    PyObject* container;
    Py_ssize_t next;
  };
  std::vector<Frame> stack;
  auto enter = [&](PyObject* container) {
    auto [at, added] = open.try_emplace(container, true);
    if (added) stack.push_back({container, 0});
    return !added && at->second;
  };
  enter(value);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    PyObject* child = nullptr;
    if (PyDict_Check(frame.container)) {
      PyObject* key;
      if (!PyDict_Next(frame.container, &frame.next, &key, &child)) child = nullptr;
    } else if (frame.next < PyList_Size(frame.container)) {
      child = PyList_GetItem(frame.container, frame.next++);
    }
    if (!child) {
      open[frame.container] = false;
      stack.pop_back();
    } else if (is_container(child) && enter(child)) {
      return true;
    }
  }
  return false;
}

// One container being converted: a snapshot of its items (a list, or a
// dict's (key, item) pairs), the converted items so far, and where it is.
struct Conversion {
  py::Ref source;
  bool dict = false;
  py::Ref items;
  py::Ref out;  // a new dict, or a list of converted items
  Py_ssize_t next = 0;
  py::Ref key;  // the key whose item is being converted (dicts)
};

py::PyResult<Conversion> start_conversion(PyObject* container) {
  Conversion c;
  c.source = py::Ref::borrow(container);
  c.dict = PyDict_Check(container);
  // Each allocation may start a collection, and so run finalizers.
  c.items = py::Ref::steal(py::calling(
      [&] { return c.dict ? PyDict_Items(container) : PyList_GetSlice(container, 0, PY_SSIZE_T_MAX); }));
  if (!c.items) return py::pending();
  c.out = py::Ref::steal(py::calling([&] { return c.dict ? PyDict_New() : PyList_New(0); }));
  if (!c.out) return py::pending();
  return c;
}

// Adds a converted item to the conversion's output.
py::PyResult<void> add_converted(Conversion& c, PyObject* key, PyObject* converted) {
  // A key's hash and == may be Python code.
  int rc = key ? py::calling([&] { return PyDict_SetItem(c.out.get(), key, converted); })
               : PyList_Append(c.out.get(), converted);
  if (rc < 0) return py::pending();
  return {};
}

py::PyResult<py::Ref> finish_conversion(Conversion& c) {
  if (!c.dict) {
    py::Ref tuple = py::Ref::steal(py::calling([&] { return PyList_AsTuple(c.out.get()); }));
    if (!tuple) return py::pending();
    return tuple;
  }
  auto proxy = import_attribute("types", "MappingProxyType");  // anew for every dict
  if (!proxy) return py::pending();
  return call_one(proxy->get(), c.out.get());
}

}  // namespace

bool remember_standard_deepcopy() {
  if (standard_deepcopy) return true;
  auto deepcopy = import_attribute("copy", "deepcopy");
  if (!deepcopy) return false;
  standard_deepcopy = deepcopy->release();  // kept for the process
  return true;
}

py::PyResult<PropertyMap> python_to_property_map(PyObject* obj) {
  if (!PyDict_Check(obj)) return refuse(obj, "properties", "dict");
  auto deepcopy = import_attribute("copy", "deepcopy");
  if (!deepcopy) return py::pending();
  // When no value needs copy.deepcopy, no Python code runs: the dict is read
  // as it stands.
  bool plain = true;
  {
    Py_ssize_t at = 0;
    PyObject *key, *value;
    while (plain && PyDict_Next(obj, &at, &key, &value))
      plain = PyUnicode_Check(key) && copies_to_itself(deepcopy->get(), value);
  }
  if (plain) {
    PropertyMap map;
    map.reserve(static_cast<std::size_t>(PyDict_Size(obj)));
    Py_ssize_t at = 0;
    PyObject *key, *value;
    while (PyDict_Next(obj, &at, &key, &value)) {
      auto name = py::str_view(key);
      if (!name) return py::pending();
      map.assign(std::string(*name), py::Ref::borrow(value));
    }
    return map;
  }
  // The pairs as they are now: a value's __deepcopy__ may change the caller's dict.
  py::Ref items = py::Ref::steal(py::calling([&] { return PyDict_Items(obj); }));
  if (!items) return py::pending();
  PropertyMap map;
  for (Py_ssize_t i = 0; i < PyList_Size(items.get()); ++i) {
    PyObject* pair = PyList_GetItem(items.get(), i);
    PyObject* key = PyTuple_GetItem(pair, 0);
    if (!PyUnicode_Check(key)) return refuse(key, "property names", "str");
    auto name = py::str_view(key);
    if (!name) return py::pending();
    std::string owned(*name);
    auto copy = deep_copy(deepcopy->get(), PyTuple_GetItem(pair, 1));
    if (!copy) return py::pending();
    if (reaches_itself(copy->get())) return contains_itself_error(owned);
    map.assign(std::move(owned), std::move(*copy));
  }
  return map;
}

py::PyResult<py::Ref> property_map_to_python(const std::vector<std::pair<std::string, py::Ref>>& pairs) {
  py::Ref view = py::Ref::steal(py::calling([] { return PyDict_New(); }));
  if (!view) return py::pending();
  auto deepcopy = import_attribute("copy", "deepcopy");
  if (!deepcopy) return py::pending();
  for (const auto& [name, value] : pairs) {
    auto copy = deep_copy(deepcopy->get(), value.get());
    if (!copy) return py::pending();
    auto frozen = make_deeply_immutable(copy->get(), name);
    if (!frozen) return py::pending();
    py::Ref key = py::new_str(name);
    if (!key || PyDict_SetItem(view.get(), key.get(), frozen->get()) < 0) return py::pending();
  }
  auto proxy = import_attribute("types", "MappingProxyType");
  if (!proxy) return py::pending();
  return call_one(proxy->get(), view.get());
}

py::PyResult<py::Ref> property_map_to_python(const PropertyMap& map) {
  std::vector<std::pair<std::string, py::Ref>> pairs;
  pairs.reserve(map.size());
  for (const auto& entry : map) pairs.emplace_back(entry.key, entry.value);
  return property_map_to_python(pairs);
}

py::PyResult<py::Ref> make_deeply_immutable(PyObject* value, std::optional<std::string_view> property) {
  if (!is_container(value)) return py::Ref::borrow(value);
  // Containers converted in this call; each holds its source alive, so no
  // address is reused while the call runs.
  std::unordered_map<PyObject*, std::pair<py::Ref, py::Ref>> converted;
  std::unordered_set<PyObject*> open;
  std::vector<Conversion> stack;
  auto start = [&](PyObject* container) -> py::PyResult<void> {
    auto c = start_conversion(container);
    if (!c) return py::pending();
    open.insert(container);
    stack.push_back(std::move(*c));
    return {};
  };
  if (!start(value)) return py::pending();
  py::Ref finished;  // the conversion of the container just completed
  for (;;) {
    Conversion& c = stack.back();
    if (finished) {
      if (!add_converted(c, c.key.get(), finished.get())) return py::pending();
      finished.reset();
    }
    if (c.next < PyList_Size(c.items.get())) {
      PyObject* entry = PyList_GetItem(c.items.get(), c.next++);
      PyObject* key = c.dict ? PyTuple_GetItem(entry, 0) : nullptr;
      PyObject* item = key ? PyTuple_GetItem(entry, 1) : entry;
      if (!is_container(item)) {
        if (!add_converted(c, key, item)) return py::pending();
      } else if (open.contains(item)) {
        return contains_itself_error(property);
      } else if (auto done = converted.find(item); done != converted.end()) {
        if (!add_converted(c, key, done->second.second.get())) return py::pending();
      } else {
        c.key = py::Ref::borrow(key);
        if (!start(item)) return py::pending();  // `c` is not used past this point
      }
      continue;
    }
    auto result = finish_conversion(c);
    if (!result) return py::pending();
    open.erase(c.source.get());
    PyObject* source = c.source.get();
    converted.emplace(source, std::make_pair(std::move(c.source), *result));
    stack.pop_back();
    if (stack.empty()) return std::move(*result);
    finished = std::move(*result);
  }
}

std::string property_map_to_string(const PropertyMap& map) {
  py::InterpreterLock interpreter;
  std::string out = "{";
  bool first = true;
  for (const auto& entry : property_entries(map)) {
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
