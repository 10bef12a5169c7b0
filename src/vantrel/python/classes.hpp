#pragma once
// Heap classes of the module: each is described by a PyType_Spec, created on
// first use and kept for the life of the process. Instances embed their C++
// value (Box<T>), built before the object is allocated and moved in.
#include <Python.h>

#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "vantrel/python/args.hpp"
#include "vantrel/runtime/boundary.hpp"
#include "vantrel/runtime/handle.hpp"
#include "vantrel/utils/uid.hpp"

namespace vantrel::py {

class ClassSlot {
 public:
  ClassSlot(const char* name, PyType_Spec* spec) noexcept : name_(name), spec_(spec) {}
  const char* name() const noexcept { return name_; }
  // The class object (borrowed), created on first use; nullptr with an exception set on failure.
  PyTypeObject* get();
  // The class object if it was created; nullptr otherwise.
  PyTypeObject* created() const noexcept { return type_; }
  // Instance of this class (or of a subclass).
  bool instance(PyObject* obj) const noexcept { return type_ && PyObject_TypeCheck(obj, type_); }

 private:
  const char* name_;
  PyType_Spec* spec_;
  PyTypeObject* type_ = nullptr;
};

// A METH_VARARGS | METH_KEYWORDS function in a PyMethodDef; the signature
// is checked here, since the table stores every function as a PyCFunction.
inline PyCFunction keywords_method(PyObject* (*f)(PyObject*, PyObject*, PyObject*)) noexcept {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// A METH_FASTCALL | METH_KEYWORDS function in a PyMethodDef.
inline PyCFunction fast_keywords_method(PyObject* (*f)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*)) noexcept {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

template <class T>
struct Box {
  PyObject_HEAD
  T value;
};

template <class T>
T& unbox(PyObject* obj) noexcept {
  return reinterpret_cast<Box<T>*>(obj)->value;
}

// A new instance of the class holding `value`.
template <class T>
PyResult<Ref> wrap(ClassSlot& cls, T value) {
  PyTypeObject* type = cls.get();
  if (!type) return pending();
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* obj = calling([&] { return alloc(type, 0); });  // may start a collection
  if (!obj) return pending();
  new (&reinterpret_cast<Box<T>*>(obj)->value) T(std::move(value));
  return Ref::steal(obj);
}

// The same for tp_new, whose class may be a subclass.
template <class T>
PyObject* wrap_new(PyTypeObject* type, T value) {
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* obj = calling([&] { return alloc(type, 0); });  // may start a collection
  if (!obj) return nullptr;
  new (&reinterpret_cast<Box<T>*>(obj)->value) T(std::move(value));
  return obj;
}

// What the value holds is released once the object is gone (see ReleaseScope).
template <class T>
void box_dealloc(PyObject* self) {
  ReleaseScope releases;
  PyTypeObject* type = Py_TYPE(self);
  if (PyType_GetFlags(type) & Py_TPFLAGS_HAVE_GC) PyObject_GC_UnTrack(self);
  reinterpret_cast<Box<T>*>(self)->value.~T();
  auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_slot(self);
  Py_DECREF(type);
  releases.finish();
}

// Rich comparison of value classes: == and != by `equal`, ordering refused.
// `!=` negates Python's own == of the two operands, as the classes promise.
template <bool (*Equal)(PyObject*, PyObject*)>
PyObject* value_richcompare(PyObject* self, PyObject* other, int op) {
  return guard([&]() -> PyObject* {
    if (op == Py_EQ) {
      // `self` is always of the class owning this slot; `other` must be too.
      if (!PyObject_TypeCheck(other, Py_TYPE(self))) Py_RETURN_NOTIMPLEMENTED;
      return new_bool(Equal(self, other)).release();
    }
    if (op == Py_NE) {
      Ref eq = Ref::steal(rich_compare(self, other, Py_EQ));
      if (!eq) return nullptr;
      int truth = is_true(eq.get());
      if (truth < 0) return nullptr;
      return new_bool(!truth).release();
    }
    Py_RETURN_NOTIMPLEMENTED;
  });
}

// Members of the classes whose objects are known by an identifier, given how
// to read an object's identifier or text.
using UidOf = std::string_view (*)(PyObject*);

template <UidOf Uid>
PyObject* uid_method(PyObject* self, PyObject*) {
  return guard([&]() -> PyObject* {
    std::string_view uid = Uid(self);
    return PyUnicode_FromStringAndSize(uid.data(), static_cast<Py_ssize_t>(uid.size()));
  });
}

// The first 16 hex digits of the identifier.
template <UidOf Uid>
Py_hash_t uid_hash_slot(PyObject* self) {
  return guard_hash([&] { return static_cast<Py_hash_t>(uid_hash(Uid(self))); });
}

template <UidOf Uid>
bool same_uid(PyObject* a, PyObject* b) {
  return Uid(a) == Uid(b);
}

// The text() of an object's value.
template <class T>
std::string value_text(PyObject* self) {
  return unbox<T>(self).text();
}

// __str__ (and __repr__ where they agree). `Text` returns the text, or a
// Result of it whose error is raised.
template <auto Text>
PyObject* text_slot(PyObject* self) {
  return guard([&]() -> PyObject* {
    auto text = Text(self);
    if constexpr (std::is_same_v<decltype(text), std::string>) {
      return new_str(text).release();
    } else {
      if (!text) return to_python_exception(text.error());
      return new_str(*text).release();
    }
  });
}

}  // namespace vantrel::py
