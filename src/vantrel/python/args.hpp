#pragma once
// Argument conversion at the Python boundary. Each helper either yields the
// value or sets TypeError naming the parameter.
#include <Python.h>

#include <optional>
#include <string>
#include <string_view>

#include "vantrel/python/boundary.hpp"
#include "vantrel/python/handle.hpp"

namespace vantrel::py {

// Parses positional and keyword arguments into borrowed PyObject* slots
// (`format` uses only "O", "|" and ":name"); missing and surplus arguments are
// reported by the interpreter, naming the parameter.
template <class... Slots>
bool parse_arguments(PyObject* args, PyObject* kwargs, const char* format, const char* const* names,
                     Slots*... slots) {
  return PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(names), slots...) != 0;
}

// `__name__` of the object's class, or nullopt (with the exception cleared) when it cannot be read.
std::optional<std::string> class_name(PyObject* obj);
// `__name__` of the object's class, "?" when it cannot be read.
std::string class_name_or(PyObject* obj, std::string_view fallback);

// True for a null slot (argument omitted) and for None.
inline bool absent(PyObject* obj) noexcept { return obj == nullptr || obj == Py_None; }

// The UTF-8 text of a str; the view lives as long as the str object.
PyResult<std::string_view> str_view(PyObject* obj);

// `obj` must be a str: else TypeError "argument 'param' must be str, not int".
PyResult<std::string_view> str_argument(PyObject* obj, const char* param);

// Sets TypeError "argument 'param' must be expected, not <class name>".
std::unexpected<PyErrSet> wrong_argument(PyObject* obj, const char* param, const char* expected);

Ref new_str(std::string_view text);

// The one way to the text of a Python object. `object_text` gives its str()
// or repr() as UTF-8, a lone surrogate replaced by U+FFFD (one per byte of its
// surrogatepass encoding); nullopt, with the exception pending, when the call
// raises. Callers choose what stands in for a failure.
enum class TextForm : bool { str, repr };
std::optional<std::string> object_text(PyObject* obj, TextForm form);
// The same for an object that is already a str.
std::optional<std::string> lossy_text(PyObject* str);

// str() of an object for messages; when str() raises, the exception goes to the
// unraisable hook and "<unprintable T object>" stands in.
std::string printable(PyObject* obj);

}  // namespace vantrel::py
