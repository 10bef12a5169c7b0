/*
 * Exposes TypeSchema, TermSchema and Constant to Python as boxed C++ values, each class described
 * by a method table, a getter table and a slot table gathered into a PyType_Spec that a ClassSlot
 * at namespace scope carries. Each Python entry point runs its body inside guard and returns null
 * after setting or converting an error. The two schema classes share one constructor and one
 * pattern getter through templates, and build matches from matches_method plus a small traits
 * struct per class. The exported functions at the end let other classes recognise these objects,
 * take copies of their values, wrap values in new objects and turn a constants sequence into a
 * shared map.
 */
#include "vantrel/python/schemas_py.hpp"

#include "vantrel/python/args.hpp"
#include "vantrel/python/context_py.hpp"
#include "vantrel/python/copying.hpp"
#include "vantrel/python/docs.hpp"
#include "vantrel/python/matches_py.hpp"
#include "vantrel/python/typing_py.hpp"

namespace vantrel::py {

namespace {

// These are used only on self inside slots and methods registered on the matching class, so they
// make no class check. The Constant accessor is non-const because constant_clear moves the
// callable out of it.
const TypeSchema& type_schema_value(PyObject* self) { return unbox<TypeSchema>(self); }
const TermSchema& term_schema_value(PyObject* self) { return unbox<TermSchema>(self); }
Constant& constant_value(PyObject* self) { return unbox<Constant>(self); }

// ---- members shared by the two schema classes ---------------------------------

template <class Schema, const char* Format>
PyObject* schema_new(PyTypeObject* cls, PyObject* args, PyObject* kwargs) {
  // Format is a per-class array, so one template builds both constructors with argument errors
  // naming the right class. The pattern is copied into a std::string before Schema::create, and a
  // failed create becomes a Python exception rather than a new object.
  return guard([&]() -> PyObject* {
    static const char* const names[] = {"pattern", nullptr};
    PyObject* pattern_obj;
    if (!parse_arguments(args, kwargs, Format, names, &pattern_obj)) return nullptr;
    auto pattern = str_argument(pattern_obj, "pattern");
    if (!pattern) return nullptr;
    auto schema = Schema::create(std::string(*pattern));
    if (!schema) return to_python_exception(schema.error());
    return wrap_new(cls, std::move(*schema));
  });
}

// Shared read-only getter. It builds a new str from the stored pattern on every access, and
// release hands that reference to the caller.
template <class Schema>
PyObject* schema_pattern(PyObject* self, void*) {
  return guard([&] { return new_str(unbox<Schema>(self).pattern()).release(); });
}

// Value equality through the schema's own operator==, used by value_richcompare. Both slot tables
// also set tp_hash to PyObject_HashNotImplemented, so schemas compare by value but cannot be dict
// keys or set members.
template <class Schema>
bool schemas_equal(PyObject* a, PyObject* b) {
  return unbox<Schema>(a) == unbox<Schema>(b);
}

// Named arrays rather than literals, since a string literal cannot be a template argument.
constexpr char type_schema_format[] = "O:TypeSchema";
constexpr char term_schema_format[] = "O:TermSchema";

// ---- TypeSchema -------------------------------------------------------------

// matches(type, context=None): the context first, then the type.
struct TypeSchemaMatch {
  using Subject = TypePtr;
  // The type is required and the context is optional; names lists the keywords in the same order
  // as the format's conversions.
  static constexpr const char* format = "O|O:matches";
  static constexpr const char* names[] = {"type", "context", nullptr};
  static constexpr bool subject_first = false;
  static constexpr bool with_constants = false;
  // python_to_type returns a plain Result with no Python error set, so to_py_result is needed to
  // convert it; the term version below needs no such step.
  static PyResult<TypePtr> convert(PyObject* obj) { return to_py_result(python_to_type(obj)); }
  // The constants map is ignored because with_constants is false for this class.
  static PyResult<bool> run(PyObject* self, const TypePtr& type, Context& context, const ConstantsMap&) {
    return as_raised(TypeSchema::match_pattern(type_schema_value(self).compiled(), type, context));
  }
};

// The type generated from the schema in the caller's context (never written back).
PyResult<TypePtr> generated_type(PyObject* self, PyObject* args, PyObject* kwargs, const char* format) {
  // Shared by as_type and get_type_vars. The caller's format is passed in so that argument errors
  // name the calling method. context_obj stays null when omitted, and optional_context receives
  // that null. pending() means a Python error is already set; raise_pending sets one from an error
  // value first.
  static const char* const names[] = {"context", nullptr};
  PyObject* context_obj = nullptr;
  if (!parse_arguments(args, kwargs, format, names, &context_obj)) return pending();
  auto context = optional_context(context_obj);
  if (!context) return raise_pending(context.error());
  auto type = TypeSchema::generate_type(type_schema_value(self).compiled(), *context);
  if (!type) return raise_pending(type.error());
  return std::move(*type);
}

// Returns the generated type as a Variable or Arrow object, depending on the class type_to_python
// chooses.
PyObject* type_schema_as_type(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    auto type = generated_type(self, args, kwargs, "|O:as_type");
    if (!type) return nullptr;
    return result(type_to_python(*type));
  });
}

// The type variables of the generated type, not of the pattern text, returned as a Python list.
PyObject* type_schema_get_type_vars(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    auto type = generated_type(self, args, kwargs, "|O:get_type_vars");
    if (!type) return nullptr;
    return result(types_to_python(get_type_vars(*type)));
  });
}

// Every table ends with an all-null sentinel entry. The copy entries document the object as
// immutable.
PyMethodDef type_schema_methods[] = {
    {"matches", keywords_method(matches_method<TypeSchemaMatch>), METH_VARARGS | METH_KEYWORDS,
     docs::type_schema_matches},
    {"as_type", keywords_method(type_schema_as_type), METH_VARARGS | METH_KEYWORDS,
     docs::type_schema_as_type},
    {"get_type_vars", keywords_method(type_schema_get_type_vars), METH_VARARGS | METH_KEYWORDS,
     docs::type_schema_get_type_vars},
    copy_method(docs::copy_immutable),
    deepcopy_method(docs::deepcopy_immutable),
    {nullptr, nullptr, 0, nullptr},
};

// A null setter makes pattern read-only.
PyGetSetDef type_schema_getset[] = {
    {"pattern", schema_pattern<TypeSchema>, nullptr, docs::schema_pattern, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// str and repr both print the value text. Defining equality while leaving hashing unimplemented
// makes instances unhashable.
PyType_Slot type_schema_slots[] = {
    {Py_tp_doc, const_cast<char*>(docs::type_schema)},
    {Py_tp_new, reinterpret_cast<void*>(schema_new<TypeSchema, type_schema_format>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<TypeSchema>)},
    {Py_tp_str, reinterpret_cast<void*>(text_slot<value_text<TypeSchema>>)},
    {Py_tp_repr, reinterpret_cast<void*>(text_slot<value_text<TypeSchema>>)},
    {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
    {Py_tp_richcompare, reinterpret_cast<void*>(value_richcompare<schemas_equal<TypeSchema>>)},
    {Py_tp_methods, type_schema_methods},
    {Py_tp_getset, type_schema_getset},
    {0, nullptr},
};

// The basic size is the whole Box, so the schema lives inside the object. Without
// Py_TPFLAGS_BASETYPE the class cannot be subclassed, and unlike Constant it is not tracked by the
// garbage collector.
PyType_Spec type_schema_spec = {"vantrel.TypeSchema", sizeof(Box<TypeSchema>), 0, Py_TPFLAGS_DEFAULT, type_schema_slots};

// ---- TermSchema -------------------------------------------------------------

// matches(term, context=None, constants=None): the constants, the context, then the term.
struct TermSchemaMatch {
  using Subject = TermPtr;
  // The term is required; the context and the constants are optional.
  static constexpr const char* format = "O|OO:matches";
  static constexpr const char* names[] = {"term", "context", "constants", nullptr};
  static constexpr bool subject_first = false;
  static constexpr bool with_constants = true;
  // python_to_term already sets a Python error and returns a PyResult, so it is returned
  // unchanged.
  static PyResult<TermPtr> convert(PyObject* obj) { return python_to_term(obj); }
  // The constants parsed by the shared matches method are passed on to match_pattern.
  static PyResult<bool> run(PyObject* self, const TermPtr& term, Context& context, const ConstantsMap& constants) {
    return as_raised(TermSchema::match_pattern(term_schema_value(self).compiled(), term, context, constants));
  }
};

// Constants are parsed before the context, so a bad constants argument is reported first.
// constants_argument raises its own error, while context and generation errors are values that
// must be converted. The constants result holds a shared pointer, hence the double dereference.
PyObject* term_schema_as_term(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    static const char* const names[] = {"context", "constants", nullptr};
    PyObject *context_obj = nullptr, *constants_obj = nullptr;
    if (!parse_arguments(args, kwargs, "|OO:as_term", names, &context_obj, &constants_obj)) return nullptr;
    auto constants = constants_argument(constants_obj);
    if (!constants) return nullptr;
    auto context = optional_context(context_obj);
    if (!context) return to_python_exception(context.error());
    auto term = TermSchema::generate_term(term_schema_value(self).compiled(), *context, **constants);
    if (!term) return to_python_exception(term.error());
    return result(term_to_python(*term));
  });
}

// Unlike TypeSchema, there is no get_type_vars entry here.
PyMethodDef term_schema_methods[] = {
    {"matches", keywords_method(matches_method<TermSchemaMatch>), METH_VARARGS | METH_KEYWORDS,
     docs::term_schema_matches},
    {"as_term", keywords_method(term_schema_as_term), METH_VARARGS | METH_KEYWORDS,
     docs::term_schema_as_term},
    copy_method(docs::copy_immutable),
    deepcopy_method(docs::deepcopy_immutable),
    {nullptr, nullptr, 0, nullptr},
};

// The getter is the same template as the TypeSchema one, instantiated for TermSchema.
PyGetSetDef term_schema_getset[] = {
    {"pattern", schema_pattern<TermSchema>, nullptr, docs::schema_pattern, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot term_schema_slots[] = {
    {Py_tp_doc, const_cast<char*>(docs::term_schema)},
    {Py_tp_new, reinterpret_cast<void*>(schema_new<TermSchema, term_schema_format>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<TermSchema>)},
    {Py_tp_str, reinterpret_cast<void*>(text_slot<value_text<TermSchema>>)},
    {Py_tp_repr, reinterpret_cast<void*>(text_slot<value_text<TermSchema>>)},
    {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
    {Py_tp_richcompare, reinterpret_cast<void*>(value_richcompare<schemas_equal<TermSchema>>)},
    {Py_tp_methods, term_schema_methods},
    {Py_tp_getset, term_schema_getset},
    {0, nullptr},
};

// The layout and flags match TypeSchema; only the boxed value differs.
PyType_Spec term_schema_spec = {"vantrel.TermSchema", sizeof(Box<TermSchema>), 0, Py_TPFLAGS_DEFAULT, term_schema_slots};

// ---- Constant ---------------------------------------------------------------

PyObject* constant_new(PyTypeObject* cls, PyObject* args, PyObject* kwargs) {
  // All three arguments are required. name must be a str, and type_schema must be a TypeSchema
  // object, whose value is copied. func may be any callable and is checked before the object is
  // built, so a Constant never holds a non-callable.
  return guard([&]() -> PyObject* {
    static const char* const names[] = {"name", "type_schema", "func", nullptr};
    PyObject *name_obj, *schema_obj, *func_obj;
    if (!parse_arguments(args, kwargs, "OOO:Constant", names, &name_obj, &schema_obj, &func_obj)) return nullptr;
    auto name = str_argument(name_obj, "name");
    if (!name) return nullptr;
    auto schema = type_schema_argument(schema_obj, "type_schema");
    if (!schema) return nullptr;
    if (!PyCallable_Check(func_obj))
      return to_python_exception(err::PythonError{"'func' argument must be a callable", "new constant"});
    return wrap_new(cls, Constant{std::string(*name), std::move(*schema), Ref::borrow(func_obj)});
  });
}

// Returns a new str holding a copy of the stored name.
PyObject* constant_name(PyObject* self, void*) {
  return guard([&] { return new_str(constant_value(self).name).release(); });
}

// Each access wraps a copy of the stored schema in a new TypeSchema object, so two reads give
// equal but distinct objects.
PyObject* constant_type_schema(PyObject* self, void*) {
  return guard([&] { return result(type_schema_to_python(constant_value(self).type_schema)); });
}

// Calling the object calls the callable with the same positional arguments.
PyObject* constant_call(PyObject* self, PyObject* args, PyObject* kwargs) {
  // Only positional arguments are forwarded, and an empty keyword dict is accepted. Any keyword
  // argument raises TypeError before the callable is touched.
  return guard([&]() -> PyObject* {
    if (kwargs && PyDict_Size(kwargs) > 0) {
      PyErr_SetString(PyExc_TypeError, "Constant objects take no keyword arguments");
      return nullptr;
    }
    // The local copy keeps the callable alive even if constant_clear empties the field while the
    // call is running.
    Ref func = constant_value(self).func;  // held for the call
    // The field is empty only after constant_clear has run, for example when the garbage collector
    // breaks a cycle through this constant.
    if (!func) {
      PyErr_SetString(PyExc_RuntimeError, "the constant's callable was released");
      return nullptr;
    }
    // The callable's result or its exception is returned to the caller as it is.
    return calling([&] { return PyObject_Call(func.get(), args, nullptr); });
  });
}

// The callable is the only Python object a constant owns. Neither slot can
// throw.
int constant_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
  // Py_VISIT skips null, so a cleared constant is safe to traverse. Heap types must also visit
  // their type object.
  Py_VISIT(constant_value(self).func.get());
  Py_VISIT(Py_TYPE(self));
  return 0;
}

int constant_clear(PyObject* self) noexcept {
  // Moving the callable out empties the field before the reference drops. Any finalizer that then
  // reaches this constant finds it empty and gets RuntimeError from constant_call.
  Ref func = std::move(constant_value(self).func);  // released once the field is empty
  return 0;
}

PyGetSetDef constant_getset[] = {
    {"name", constant_name, nullptr, docs::constant_name, nullptr},
    {"type_schema", constant_type_schema, nullptr, docs::constant_type_schema, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Constant has no richcompare or hash slot, so equality and hashing stay those of object.
PyMethodDef constant_methods[] = {
    copy_method(docs::copy_immutable),
    deepcopy_method(docs::deepcopy_immutable),
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot constant_slots[] = {
    {Py_tp_doc, const_cast<char*>(docs::constant)},
    {Py_tp_new, reinterpret_cast<void*>(constant_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<Constant>)},
    {Py_tp_traverse, reinterpret_cast<void*>(constant_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(releasing_slot<constant_clear>)},
    {Py_tp_call, reinterpret_cast<void*>(constant_call)},
    {Py_tp_methods, constant_methods},
    {Py_tp_getset, constant_getset},
    {0, nullptr},
};

// The GC flag is required because the callable may refer back to the constant, forming a cycle
// that only traverse and clear can break.
PyType_Spec constant_spec = {"vantrel.Constant", sizeof(Box<Constant>), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
                             constant_slots};

}  // namespace

// These objects back the extern declarations in the header, and their instance checks drive the
// *_of functions below.
ClassSlot constant_class("Constant", &constant_spec);
ClassSlot type_schema_class("TypeSchema", &type_schema_spec);
ClassSlot term_schema_class("TermSchema", &term_schema_spec);

// The returned pointer points into obj's storage and is valid only while obj is alive. Any other
// class gives null.
const TypeSchema* type_schema_of(PyObject* obj) noexcept {
  return type_schema_class.instance(obj) ? &unbox<TypeSchema>(obj) : nullptr;
}

const TermSchema* term_schema_of(PyObject* obj) noexcept {
  return term_schema_class.instance(obj) ? &unbox<TermSchema>(obj) : nullptr;
}

const Constant* constant_of(PyObject* obj) noexcept {
  return constant_class.instance(obj) ? &unbox<Constant>(obj) : nullptr;
}

// Returns a copy of the value, so the caller does not depend on obj staying alive.
PyResult<TypeSchema> type_schema_argument(PyObject* obj, const char* param) {
  if (const TypeSchema* schema = type_schema_of(obj)) return *schema;
  return wrong_argument(obj, param, "TypeSchema");
}

PyResult<TermSchema> term_schema_argument(PyObject* obj, const char* param) {
  if (const TermSchema* schema = term_schema_of(obj)) return *schema;
  return wrong_argument(obj, param, "TermSchema");
}

// The schema is taken by value, so the new object holds its own copy.
PyResult<Ref> type_schema_to_python(TypeSchema schema) { return wrap(type_schema_class, std::move(schema)); }

PyResult<Ref> term_schema_to_python(TermSchema schema) { return wrap(term_schema_class, std::move(schema)); }

// A str is refused explicitly because it passes PySequence_Check. The size is read once, and each
// item is fetched as a new reference owned by a Ref. For constants=[c, 5], the loop stops at item
// 1 with a message naming int. The copies are then collected into a map by constants_to_map and
// shared as a const handle.
PyResult<ConstantsHandle> constants_argument(PyObject* obj) {
  if (absent(obj)) return std::make_shared<const ConstantsMap>();
  if (PyUnicode_Check(obj) || !PySequence_Check(obj)) return wrong_argument(obj, "constants", "a sequence of Constant");
  Py_ssize_t size = calling([&] { return PySequence_Size(obj); });
  if (size < 0) return pending();
  std::vector<Constant> constants;
  for (Py_ssize_t i = 0; i < size; ++i) {
    Ref item = Ref::steal(calling([&] { return PySequence_GetItem(obj, i); }));
    if (!item) return pending();
    const Constant* constant = constant_of(item.get());
    if (!constant) {
      std::string item_class = class_name_or(item.get(), "?");
      PyErr_Format(PyExc_TypeError, "argument 'constants' must be a sequence of Constant, but item %zd is %s", i,
                   item_class.c_str());
      return pending();
    }
    constants.push_back(*constant);
  }
  return std::make_shared<const ConstantsMap>(constants_to_map(std::move(constants)));
}

}  // namespace vantrel::py
