/*
 * Converts a dict of names to type and term objects into a Context, dispatching on each value's
 * class, and carries that Context through a match. A matches method calls
 * MatchContext::from_argument before matching and complete() after a True or False result, and
 * complete() rewrites the caller's dict from the Context. With no dict given, the Context starts
 * empty and nothing is written back.
 */
#include "vantrel/python/context_py.hpp"

#include "vantrel/python/args.hpp"
#include "vantrel/python/typing_py.hpp"

namespace vantrel::py {

namespace {

VantrelError context_failure(std::string message) {
  return err::PythonError{std::move(message), "python_to_context"};
}

}  // namespace

Result<Context> python_to_context(PyObject* obj) {
  if (!PyDict_Check(obj)) return std::unexpected(context_failure("Expected a dictionary"));
  Context context;
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(obj, &pos, &key, &value)) {
    // Hold the pair: converting a value can run Python code that changes the dict.
    Ref key_ref = Ref::borrow(key), value_ref = Ref::borrow(value);
    if (!PyUnicode_Check(key)) return std::unexpected(context_failure("Dictionary keys must be strings"));
    auto name = str_view(key);
    if (!name) return std::unexpected(from_python_exception());
    // The value's class decides its kind: term classes are checked first, then type classes. Any
    // other value ends the conversion with an error, and the partly built Context is dropped.
    if (basic_term_class.instance(value) || application_class.instance(value)) {
      auto term = python_to_term(value);
      if (!term) return std::unexpected(from_python_exception());
      VT_CHECK(context.add_term(std::string(*name), std::move(*term)));
    } else if (variable_class.instance(value) || arrow_class.instance(value)) {
      auto type = python_to_type(value);
      if (!type) return std::unexpected(std::move(type).error());
      VT_CHECK(context.add_type(std::string(*name), std::move(*type)));
    } else {
      return std::unexpected(context_failure("Value for key '" + std::string(*name) + "' must be a Term or Type"));
    }
  }
  return context;
}

Result<Context> optional_context(PyObject* obj) {
  if (absent(obj)) return Context{};
  return python_to_context(obj);
}

// The dict is converted into a private Context and is written only by complete(), so a match that
// raises leaves the caller's dict as it was.
PyResult<MatchContext> MatchContext::from_argument(PyObject* context) {
  MatchContext match;
  if (absent(context)) return match;
  auto converted = python_to_context(context);
  if (!converted) return raise_pending(converted.error());
  match.dict_ = context;
  match.context_ = std::move(*converted);
  return match;
}

PyObject* MatchContext::complete(bool matched) {
  if (dict_) {
    // Cleared before refilling, so the dict ends up holding exactly the Context's elements, each
    // as a new str key and a fresh Python object.
    PyDict_Clear(dict_);
    for (const auto& entry : context_.elements()) {
      Ref key = new_str(entry.key);
      if (!key) return nullptr;
      auto value = std::holds_alternative<TypePtr>(entry.value) ? type_to_python(std::get<TypePtr>(entry.value))
                                                                 : term_to_python(std::get<TermPtr>(entry.value));
      if (!value || PyDict_SetItem(dict_, key.get(), value->get()) < 0) return nullptr;
    }
  }
  return new_bool(matched).release();
}

}  // namespace vantrel::py
