#pragma once
// The conversions between the module's type and term objects and their
// values. Domain code needs them where Python code hands it a term (a
// constant's callable) or receives types; the classes that define them live
// with the bindings (python/typing_py.cpp), which this floor does not include.
#include <Python.h>

#include <vector>

#include "vantrel/errors.hpp"
#include "vantrel/runtime/boundary.hpp"
#include "vantrel/runtime/handle.hpp"
#include "vantrel/typing/term.hpp"
#include "vantrel/typing/types.hpp"

namespace vantrel::py {

// A Variable or Arrow object to its type; PythonError "python_to_type" otherwise.
Result<TypePtr> python_to_type(PyObject* obj);
PyResult<Ref> type_to_python(const TypePtr& type);
// A new list of new type objects.
PyResult<Ref> types_to_python(const std::vector<TypePtr>& types);

// A BasicTerm or Application object to its term; otherwise RuntimeError is raised
// (a PythonError "python_to_term").
PyResult<TermPtr> python_to_term(PyObject* obj);
PyResult<Ref> term_to_python(const TermPtr& term);

}  // namespace vantrel::py
