// The module entry: creates the extension "vantrel._vantrel" once per process and
// registers its classes; the package vantrel re-exports them.
#include <Python.h>

#include "vantrel/runtime/boundary.hpp"
#include "vantrel/python/classes.hpp"
#include "vantrel/python/registry.hpp"
#include "vantrel/graph/property_map.hpp"

namespace vantrel::py {

namespace {

// The module defines no functions of its own; every class is attached afterwards by
// register_classes.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "vantrel._vantrel",
    "Type-theoretical graph modelling: simple types, typed terms, schemas, and graphs that propagate terms.",
    0,  // no per-module state: re-initialisation reaches PyInit and is refused there
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Set only after a module has been fully built, so a failed first import can be tried again, while
// a second successful one in the same process is refused.
bool created = false;

// Appends the class name to the module's `__all__`, making an empty list there when the attribute
// is missing (any other lookup error fails), then binds the type under that name; returns -1 on
// failure.
int add_class(PyObject* module, ClassSlot& cls) {
  PyTypeObject* type = cls.get();
  if (!type) return -1;
  Ref all_ref = Ref::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all_ref) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    all_ref = Ref::steal(PyList_New(0));
    if (!all_ref || PyObject_SetAttrString(module, "__all__", all_ref.get()) < 0) return -1;
  }
  Ref name = Ref::steal(PyUnicode_FromString(cls.name()));
  if (!name || PyList_Append(all_ref.get(), name.get()) < 0) return -1;
  return PyModule_AddObjectRef(module, cls.name(), reinterpret_cast<PyObject*>(type));
}

}  // namespace

// Stops at the first class that cannot be added; the classes already added stay on the module.
int register_classes(PyObject* module) {
  if (!remember_standard_deepcopy()) return -1;
  for (ClassSlot* cls : registered_classes()) {
    if (add_class(module, *cls) < 0) return -1;
  }
  return 0;
}

}  // namespace vantrel::py

PyMODINIT_FUNC PyInit__vantrel(void) {
  using namespace vantrel::py;
  return guard([]() -> PyObject* {
    if (created) {
      PyErr_SetString(PyExc_ImportError, "vantrel can be initialised only once per interpreter process");
      return nullptr;
    }
    // Held in a Ref, so any failure below drops the half-built module; release hands the reference
    // to the import machinery.
    Ref module = Ref::steal(PyModule_Create2(&module_def, PYTHON_ABI_VERSION));
    if (!module) return nullptr;
    if (register_classes(module.get()) < 0) return nullptr;
    created = true;
    return module.release();
  });
}
