#include "vantrel/python/classes.hpp"

namespace vantrel::py {

PyTypeObject* ClassSlot::get() {
  if (type_) return type_;
  // Every class is immutable: Python code cannot reassign or delete a class
  // attribute (`Node.__hash__ = ...`) and so change every instance's behaviour.
  // The name "vantrel.<Class>" gives the class its __module__.
  spec_->flags |= Py_TPFLAGS_IMMUTABLETYPE;
  Ref type = Ref::steal(PyType_FromSpec(spec_));
  if (!type) return nullptr;
  type_ = reinterpret_cast<PyTypeObject*>(type.release());  // kept for the process
  return type_;
}

}  // namespace vantrel::py
