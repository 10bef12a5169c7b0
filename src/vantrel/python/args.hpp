#pragma once
// Argument conversion at the Python boundary. Each helper either yields the
// value or sets TypeError naming the parameter.
#include <Python.h>

#include <cstddef>
#include <string_view>

#include "vantrel/runtime/boundary.hpp"
#include "vantrel/runtime/handle.hpp"
#include "vantrel/runtime/text.hpp"

namespace vantrel::py {

// The common case of parse_arguments: positional arguments and keywords
// that name parameters, each once, the required ones all given. False (and
// nothing set) for anything else, which the interpreter's parser then
// reports. `names` must have static storage: the parameter names' string
// objects are made once per list.
bool parse_plain_arguments(PyObject* args, PyObject* kwargs, const char* format, const char* const* names,
                           PyObject** const* slots, std::size_t count);

// Parses positional and keyword arguments into borrowed PyObject* slots
// (`format` uses only "O", "|" and ":name"); missing and surplus arguments are
// reported by the interpreter, naming the parameter.
template <class... Slots>
bool parse_arguments(PyObject* args, PyObject* kwargs, const char* format, const char* const* names,
                     Slots*... slots) {
  PyObject** const all[] = {slots...};
  if (parse_plain_arguments(args, kwargs, format, names, all, sizeof...(slots))) return true;
  return PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(names), slots...) != 0;
}

// True for a null slot (argument omitted) and for None.
inline bool absent(PyObject* obj) noexcept { return obj == nullptr || obj == Py_None; }

// `obj` must be a str: else TypeError "argument 'param' must be str, not int".
PyResult<std::string_view> str_argument(PyObject* obj, const char* param);

// Sets TypeError "argument 'param' must be expected, not <class name>".
std::unexpected<PyErrSet> wrong_argument(PyObject* obj, const char* param, const char* expected);

}  // namespace vantrel::py
