#include "vantrel/python/args.hpp"

namespace vantrel::py {

std::optional<std::string> class_name(PyObject* obj) {
  Ref name = Ref::steal(PyType_GetName(Py_TYPE(obj)));
  if (name) {
    if (auto text = str_view(name.get())) return std::string(*text);
  }
  PyErr_Clear();
  return std::nullopt;
}

std::string class_name_or(PyObject* obj, std::string_view fallback) {
  auto name = class_name(obj);
  return name ? *name : std::string(fallback);
}

PyResult<std::string_view> str_view(PyObject* obj) {
  Py_ssize_t size;
  const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
  if (!data) return pending();
  return std::string_view(data, static_cast<std::size_t>(size));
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

Ref new_str(std::string_view text) {
  return Ref::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape"));
}

std::string printable(PyObject* obj) {
  Ref s = Ref::steal(PyObject_Str(obj));
  if (s) {
    if (auto text = str_view(s.get())) return std::string(*text);
  }
  PyErr_WriteUnraisable(obj);
  if (auto name = class_name(obj)) return "<unprintable " + *name + " object>";
  return "<unprintable object>";
}

}  // namespace vantrel::py
