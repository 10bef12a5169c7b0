#pragma once
// The text of Python objects, for messages and conversions: one way to read a
// str, an object's str() or repr(), and its class name.
#include <Python.h>

#include <optional>
#include <string>
#include <string_view>

#include "vantrel/runtime/boundary.hpp"
#include "vantrel/runtime/handle.hpp"

namespace vantrel::py {

// `__name__` of the object's class, or nullopt (with the exception cleared) when it cannot be read.
std::optional<std::string> class_name(PyObject* obj);
// `__name__` of the object's class, "?" when it cannot be read.
std::string class_name_or(PyObject* obj, std::string_view fallback);

// The UTF-8 text of a str; the view lives as long as the str object.
PyResult<std::string_view> str_view(PyObject* obj);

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

// The same, except for a request to stop (an exception that is not an
// Exception, such as KeyboardInterrupt) raised by str(): it stays pending, to
// reach the caller unchanged, and the result is nullopt.
std::optional<std::string> printable_unless_stopped(PyObject* obj);

}  // namespace vantrel::py
