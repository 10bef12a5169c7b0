#include "vantrel/python/classes.hpp"

namespace vantrel::py {

namespace {

// The classes are named without a module prefix, for which the interpreter
// warns (DeprecationWarning) while creating them; under -W error that warning
// would fail the import. It is silenced for the creation alone.
Ref type_from_spec_quietly(PyType_Spec* spec) {
  Ref warnings = Ref::steal(PyImport_ImportModule("warnings"));
  if (!warnings) return {};
  Ref catcher = Ref::steal(PyObject_CallMethod(warnings.get(), "catch_warnings", nullptr));
  if (!catcher) return {};
  Ref entered = Ref::steal(PyObject_CallMethod(catcher.get(), "__enter__", nullptr));
  if (!entered) return {};
  Ref filtered = Ref::steal(PyObject_CallMethod(warnings.get(), "simplefilter", "sO", "ignore",
                                                PyExc_DeprecationWarning));
  Ref type;
  if (filtered) type = Ref::steal(PyType_FromSpec(spec));
  PyObject *exc_type, *exc_value, *exc_traceback;
  PyErr_Fetch(&exc_type, &exc_value, &exc_traceback);
  Ref exited = Ref::steal(PyObject_CallMethod(catcher.get(), "__exit__", "OOO", Py_None, Py_None, Py_None));
  if (exc_type) {
    PyErr_Restore(exc_type, exc_value, exc_traceback);  // the creation's own failure wins
    return {};
  }
  if (!exited) return {};
  return type;
}

}  // namespace

PyTypeObject* ClassSlot::get() {
  if (type_) return type_;
  // Every class is immutable: Python code cannot reassign or delete a class
  // attribute (`Node.__hash__ = ...`) and so change every instance's behaviour.
  spec_->flags |= Py_TPFLAGS_IMMUTABLETYPE;
  Ref type = type_from_spec_quietly(spec_);
  if (!type) return nullptr;
  // __module__ goes straight into the class's own dict, as type.__module__'s
  // setter would put it: that setter refuses immutable classes.
  Ref module_name = Ref::steal(PyUnicode_FromString("vantrel"));
  if (!module_name) return nullptr;
  Ref dict = Ref::steal(PyObject_GenericGetDict(type.get(), nullptr));
  if (!dict || PyDict_SetItemString(dict.get(), "__module__", module_name.get()) < 0) return nullptr;
  PyType_Modified(reinterpret_cast<PyTypeObject*>(type.get()));
  type_ = reinterpret_cast<PyTypeObject*>(type.release());  // kept for the process
  return type_;
}

}  // namespace vantrel::py
