#pragma once
// The Python classes of types and terms and the conversions every other class
// uses to take and hand back types and terms.
#include <Python.h>

#include <vector>

#include "vantrel/errors.hpp"
#include "vantrel/python/boundary.hpp"
#include "vantrel/python/classes.hpp"
#include "vantrel/typing/term.hpp"
#include "vantrel/typing/types.hpp"

namespace vantrel::py {

extern ClassSlot variable_class;
extern ClassSlot arrow_class;
extern ClassSlot basic_term_class;
extern ClassSlot application_class;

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
