#pragma once
// Contexts cross the boundary as dicts from binding name to a type or term
// object: python_to_context reads one, and the matches methods write the
// bindings back after every completed match.
#include <Python.h>

#include "vantrel/context.hpp"
#include "vantrel/errors.hpp"
#include "vantrel/runtime/boundary.hpp"

namespace vantrel::py {

// A dict (or subclass) of str keys to type or term objects.
Result<Context> python_to_context(PyObject* obj);

// The `context` argument of as_type / as_term: omitted or None gives an empty context.
Result<Context> optional_context(PyObject* obj);

// The `context` argument of a matches method.
class MatchContext {
 public:
  // Converts the caller's dict (raising on failure, the dict untouched), or starts empty.
  static PyResult<MatchContext> from_argument(PyObject* context);

  Context& context() noexcept { return context_; }

  // After a completed match, True or False: the dict, if one was given, is
  // emptied and refilled with every binding; then the bool is returned.
  PyObject* complete(bool matched);

 private:
  PyObject* dict_ = nullptr;  // borrowed: the caller's argument outlives the call
  Context context_;
};

}  // namespace vantrel::py
