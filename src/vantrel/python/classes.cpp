#include "vantrel/python/classes.hpp"

namespace vantrel::py {

PyTypeObject* ClassSlot::get() {
  if (type_) return type_;
  // Every class is immutable: Python code cannot reassign or delete a class
  // attribute (`Node.__hash__ = ...`) and so change every instance's behaviour.
  // The name "vantrel.<Class>" gives the class its __module__.
  spec_->flags |= Py_TPFLAGS_IMMUTABLETYPE;
  // A class without a constructor of its own is one Python code must not
  // make: it would otherwise inherit object.__new__ and hand out an object
  // whose value was never built (the collector shows every object to Python
  // code, hidden classes too). Refused with TypeError instead.
  bool constructs = false;
  for (const PyType_Slot* slot = spec_->slots; slot->slot != 0; ++slot) constructs = constructs || slot->slot == Py_tp_new;
  if (!constructs) spec_->flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
  Ref type = Ref::steal(PyType_FromSpec(spec_));
  if (!type) return nullptr;
  type_ = reinterpret_cast<PyTypeObject*>(type.release());  // kept for the process
  return type_;
}

}  // namespace vantrel::py
