/*
 * Reads the text of Python objects: class names, UTF-8 views of str objects, and str() or repr()
 * results for messages. object_text calls str or repr and hands the result to lossy_text.
 * lossy_text first tries the str's own UTF-8 form, and only on a UnicodeEncodeError (lone
 * surrogates) re-encodes with surrogatepass and repairs the bytes through text::utf8_lossy.
 * printable and printable_unless_stopped build on object_text and differ only in which failures
 * stay pending.
 */
#include "vantrel/runtime/text.hpp"

#include "vantrel/utils/text.hpp"

namespace vantrel::py {

std::optional<std::string> class_name(PyObject* obj) {
  // Both a failed PyType_GetName and a failed str_view leave an exception, and both reach the
  // PyErr_Clear below.
  Ref name = Ref::steal(PyType_GetName(Py_TYPE(obj)));
  if (name) {
    if (auto text = str_view(name.get())) return std::string(*text);
  }
  PyErr_Clear();
  return std::nullopt;
}

std::string class_name_or(PyObject* obj, std::string_view fallback) {
  // class_name has already cleared any exception, so falling back to `fallback` leaves none
  // pending.
  auto name = class_name(obj);
  return name ? *name : std::string(fallback);
}

PyResult<std::string_view> str_view(PyObject* obj) {
  Py_ssize_t size;
  // The pointer is into the str's own cached UTF-8 buffer, so the view is valid only while `obj`
  // lives.
  const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
  if (!data) return pending();
  return std::string_view(data, static_cast<std::size_t>(size));
}

Ref new_str(std::string_view text) {
  // With surrogateescape, bytes that are not valid UTF-8 decode to lone surrogates instead of
  // failing.
  return Ref::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape"));
}

std::optional<std::string> lossy_text(PyObject* str) {
  Py_ssize_t size;
  if (const char* data = PyUnicode_AsUTF8AndSize(str, &size)) return std::string(data, static_cast<std::size_t>(size));
  // Any other error stays pending for the caller.
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return std::nullopt;
  PyErr_Clear();  // lone surrogates: encode them as they are, then replace them
  Ref bytes = Ref::steal(PyUnicode_AsEncodedString(str, "utf-8", "surrogatepass"));
  if (!bytes) return std::nullopt;
  char* data;
  if (PyBytes_AsStringAndSize(bytes.get(), &data, &size) < 0) return std::nullopt;
  return text::utf8_lossy(std::string_view(data, static_cast<std::size_t>(size)));
}

std::optional<std::string> object_text(PyObject* obj, TextForm form) {
  Ref text = Ref::steal(calling([&] { return form == TextForm::str ? PyObject_Str(obj) : PyObject_Repr(obj); }));
  if (!text) return std::nullopt;
  return lossy_text(text.get());
}

namespace {

// The stand-in for an object whose str() raised; the exception goes to the unraisable hook.
std::string unprintable(PyObject* obj) {
  // This reports and clears the pending exception, so class_name starts with none pending.
  PyErr_WriteUnraisable(obj);
  if (auto name = class_name(obj)) return "<unprintable " + *name + " object>";
  return "<unprintable object>";
}

}  // namespace

std::string printable(PyObject* obj) {
  if (auto text = object_text(obj, TextForm::str)) return std::move(*text);
  return unprintable(obj);
}

std::optional<std::string> printable_unless_stopped(PyObject* obj) {
  if (auto text = object_text(obj, TextForm::str)) return text;
  // A KeyboardInterrupt or SystemExit from str() is not an Exception, so it stays pending and
  // nullopt is returned.
  if (!PyErr_ExceptionMatches(PyExc_Exception)) return std::nullopt;
  return unprintable(obj);
}

}  // namespace vantrel::py
