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

// The same common case for a METH_FASTCALL | METH_KEYWORDS method: `args`
// holds the `nargs` positional arguments, then the values of the keywords
// that `kwnames` names (null for none).
bool parse_plain_fast_arguments(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, const char* format,
                                const char* const* names, PyObject** const* slots, std::size_t count);

// The arguments of a METH_FASTCALL | METH_KEYWORDS call as a tuple and a dict
// (null when there are no keywords); false with the exception set.
bool pack_fast_arguments(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Ref& tuple, Ref& dict);

// parse_arguments for a METH_FASTCALL | METH_KEYWORDS method, with the same
// results and messages: no tuple or dict is made unless the interpreter's
// parser is needed.
template <class... Slots>
bool parse_fast_arguments(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, const char* format,
                          const char* const* names, Slots*... slots) {
  PyObject** const all[] = {slots...};
  if (parse_plain_fast_arguments(args, nargs, kwnames, format, names, all, sizeof...(slots))) return true;
  // The values stay borrowed from the caller, who holds them for the call.
  Ref tuple, dict;
  if (!pack_fast_arguments(args, nargs, kwnames, tuple, dict)) return false;
  return PyArg_ParseTupleAndKeywords(tuple.get(), dict.get(), format, const_cast<char**>(names), slots...) != 0;
}

// True for a null slot (argument omitted) and for None.
inline bool absent(PyObject* obj) noexcept { return obj == nullptr || obj == Py_None; }

// `obj` must be a str: else TypeError "argument 'param' must be str, not int".
PyResult<std::string_view> str_argument(PyObject* obj, const char* param);

// Sets TypeError "argument 'param' must be expected, not <class name>".
std::unexpected<PyErrSet> wrong_argument(PyObject* obj, const char* param, const char* expected);

}  // namespace vantrel::py
