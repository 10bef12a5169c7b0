#include "vantrel/python/args.hpp"

namespace vantrel::py {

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
