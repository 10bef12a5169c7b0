/*
 * Exposes types as the Python classes Variable and Arrow and terms as BasicTerm and Application,
 * each object boxing a shared TypePtr or TermPtr. The two classes of a kind share box layout, str,
 * uid, equality, copying and type_of or term_of, and differ in constructor, attributes, repr and
 * hash. python_to_type and python_to_term accept only instances of the two classes of their kind
 * and return the boxed pointer itself. type_to_python and term_to_python choose the class from the
 * value, arrow or application against the other, so a value always comes back as the matching
 * class however it was built. Calling a term applies it to another term through Term::apply, the
 * same step Application's constructor takes.
 */
#include "vantrel/python/typing_py.hpp"

#include "vantrel/python/args.hpp"
#include "vantrel/python/copying.hpp"
#include "vantrel/python/docs.hpp"
#include "vantrel/utils/uid.hpp"
#include "vantrel/utils/validation.hpp"

namespace vantrel::py {

namespace {

using TypeBox = Box<TypePtr>;
using TermBox = Box<TermPtr>;

// These return references to the pointer inside the box. The as_variable, as_arrow, as_basic and
// as_application calls below dereference their results without checking.
const TypePtr& type_of(PyObject* self) { return unbox<TypePtr>(self); }
const TermPtr& term_of(PyObject* self) { return unbox<TermPtr>(self); }

// A validated name from a str argument.
PyResult<std::string> name_argument(PyObject* obj) {
  auto name = str_argument(obj, "name");
  if (!name) return pending();
  if (auto valid = validate_variable_name(*name); !valid) return raise_pending(valid.error());
  return std::string(*name);
}

// prefix + "<first>, <second>)": the repr of arrows and applications, measured
// before it is built.
template <class Value>
std::string halves_text(std::string_view prefix, const Value& first, const Value& second) {
  // The buffer is sized first: both halves' text sizes plus the prefix plus 3, for ", " and ")".
  // With the prefix "Arrow(" and halves of 1 and 4 characters, that is 1 + 4 + 6 + 3 = 14.
  // saturating_add keeps huge sizes from wrapping around.
  std::string out =
      text_buffer(saturating_add(saturating_add(first.text_size(), second.text_size()), prefix.size() + 3));
  // The halves write straight into out through this sink, with no temporary string per half.
  auto append = [&](std::string_view piece) { out.append(piece); };
  out.append(prefix);
  first.write_text(append);
  out.append(", ");
  second.write_text(append);
  out.push_back(')');
  return out;
}

// ---- shared members ---------------------------------------------------------

std::string_view type_uid(PyObject* self) { return type_of(self)->uid(); }
// The str of both type classes.
std::string type_text(PyObject* self) { return type_of(self)->text(); }

// Structural equality through type_eq, shared by Variable and Arrow, so a Variable and an Arrow
// can be compared with each other.
bool types_equal(PyObject* a, PyObject* b) { return type_eq(*type_of(a), *type_of(b)); }

// Returns a new list on each call.
PyObject* type_get_type_vars(PyObject* self, PyObject*) {
  return guard([&] { return result(types_to_python(get_type_vars(type_of(self)))); });
}

std::string_view term_uid(PyObject* self) { return term_of(self)->uid(); }
std::string term_text(PyObject* self) { return term_of(self)->text(); }

// The term's type comes back as a new Variable or Arrow object.
PyObject* term_type(PyObject* self, PyObject*) {
  return guard([&] { return result(type_to_python(term_of(self)->type())); });
}

bool terms_equal(PyObject* a, PyObject* b) { return term_eq(*term_of(a), *term_of(b)); }

// Takes exactly one argument, positional or named "other", which must be a BasicTerm or
// Application. Term::apply may refuse the pair, and its error becomes a Python exception. The
// result is wrapped by term_to_python, which picks its class.
PyObject* term_call(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* {
    static const char* const names[] = {"other", nullptr};
    PyObject* other;
    if (!parse_arguments(args, kwargs, "O:__call__", names, &other)) return nullptr;
    auto argument = python_to_term(other);
    if (!argument) return nullptr;
    auto applied = Term::apply(term_of(self), std::move(*argument));
    if (!applied) return to_python_exception(applied.error());
    return result(term_to_python(*applied));
  });
}

// ---- Variable ---------------------------------------------------------------

PyObject* variable_new(PyTypeObject* cls, PyObject* args, PyObject* kwargs) {
  // The only argument is the name, which is validated by name_argument.
  return guard([&]() -> PyObject* {
    static const char* const names[] = {"name", nullptr};
    PyObject* name_obj;
    if (!parse_arguments(args, kwargs, "O:Variable", names, &name_obj)) return nullptr;
    auto name = name_argument(name_obj);
    if (!name) return nullptr;
    return wrap_new(cls, Type::variable(std::move(*name)));
  });
}

// Returns a new str copied from the variable's name.
PyObject* variable_name(PyObject* self, void*) {
  return guard([&] { return new_str(type_of(self)->as_variable()->name).release(); });
}

// A variable named a gives Variable("a"). The name is inserted as it is, without escaping.
PyObject* variable_repr(PyObject* self) {
  return guard([&] { return new_str("Variable(\"" + type_of(self)->as_variable()->name + "\")").release(); });
}

// Variable's own table; Arrow repeats it with only the get_type_vars doc changed.
PyMethodDef variable_methods[] = {
    {"uid", uid_method<type_uid>, METH_NOARGS, docs::type_uid},
    {"get_type_vars", type_get_type_vars, METH_NOARGS, docs::variable_get_type_vars},
    copy_method(docs::copy_immutable),
    deepcopy_method(docs::deepcopy_immutable),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef variable_getset[] = {
    {"name", variable_name, nullptr, docs::variable_name, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Variables hash by their uid, while Arrow uses arrow_hash. str uses the shared text, and repr is
// the class's own.
PyType_Slot variable_slots[] = {
    {Py_tp_doc, const_cast<char*>(docs::variable)},
    {Py_tp_new, reinterpret_cast<void*>(variable_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<TypePtr>)},
    {Py_tp_str, reinterpret_cast<void*>(text_slot<type_text>)},
    {Py_tp_repr, reinterpret_cast<void*>(variable_repr)},
    {Py_tp_hash, reinterpret_cast<void*>(uid_hash_slot<type_uid>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(value_richcompare<types_equal>)},
    {Py_tp_methods, variable_methods},
    {Py_tp_getset, variable_getset},
    {0, nullptr},
};

// Both type classes use the same TypeBox size.
PyType_Spec variable_spec = {"vantrel.Variable", sizeof(TypeBox), 0, Py_TPFLAGS_DEFAULT, variable_slots};

// ---- Arrow ------------------------------------------------------------------

PyObject* arrow_new(PyTypeObject* cls, PyObject* args, PyObject* kwargs) {
  // Either side may be a Variable or an Arrow. python_to_type sets no Python error, so each
  // failure is converted here.
  return guard([&]() -> PyObject* {
    static const char* const names[] = {"left", "right", nullptr};
    PyObject *left_obj, *right_obj;
    if (!parse_arguments(args, kwargs, "OO:Arrow", names, &left_obj, &right_obj)) return nullptr;
    auto left = python_to_type(left_obj);
    if (!left) return to_python_exception(left.error());
    auto right = python_to_type(right_obj);
    if (!right) return to_python_exception(right.error());
    return wrap_new(cls, Type::arrow(std::move(*left), std::move(*right)));
  });
}

// Each access wraps the stored left type in a new object; right behaves the same way.
PyObject* arrow_left(PyObject* self, void*) {
  return guard([&] { return result(type_to_python(type_of(self)->as_arrow()->left)); });
}

PyObject* arrow_right(PyObject* self, void*) {
  return guard([&] { return result(type_to_python(type_of(self)->as_arrow()->right)); });
}

// Builds "Arrow(" followed by both sides' text through halves_text.
PyObject* arrow_repr(PyObject* self) {
  return guard([&] {
    const Arrow& a = *type_of(self)->as_arrow();
    return new_str(halves_text("Arrow(", *a.left, *a.right)).release();
  });
}

// guard_hash is used because a hash slot reports failure as -1 rather than as a null object.
Py_hash_t arrow_hash_slot(PyObject* self) {
  return guard_hash([&] { return static_cast<Py_hash_t>(arrow_hash(*type_of(self))); });
}

// The same as the Variable table apart from the get_type_vars doc.
PyMethodDef arrow_methods[] = {
    {"uid", uid_method<type_uid>, METH_NOARGS, docs::type_uid},
    {"get_type_vars", type_get_type_vars, METH_NOARGS, docs::arrow_get_type_vars},
    copy_method(docs::copy_immutable),
    deepcopy_method(docs::deepcopy_immutable),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef arrow_getset[] = {
    {"left", arrow_left, nullptr, docs::arrow_left, nullptr},
    {"right", arrow_right, nullptr, docs::arrow_right, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Differs from the Variable slots only in constructor, repr and hash.
PyType_Slot arrow_slots[] = {
    {Py_tp_doc, const_cast<char*>(docs::arrow)},
    {Py_tp_new, reinterpret_cast<void*>(arrow_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<TypePtr>)},
    {Py_tp_str, reinterpret_cast<void*>(text_slot<type_text>)},
    {Py_tp_repr, reinterpret_cast<void*>(arrow_repr)},
    {Py_tp_hash, reinterpret_cast<void*>(arrow_hash_slot)},
    {Py_tp_richcompare, reinterpret_cast<void*>(value_richcompare<types_equal>)},
    {Py_tp_methods, arrow_methods},
    {Py_tp_getset, arrow_getset},
    {0, nullptr},
};

PyType_Spec arrow_spec = {"vantrel.Arrow", sizeof(TypeBox), 0, Py_TPFLAGS_DEFAULT, arrow_slots};

// ---- BasicTerm --------------------------------------------------------------

PyObject* basic_term_new(PyTypeObject* cls, PyObject* args, PyObject* kwargs) {
  // The name is validated as for Variable, and the type may be any Variable or Arrow.
  return guard([&]() -> PyObject* {
    static const char* const names[] = {"name", "type", nullptr};
    PyObject *name_obj, *type_obj;
    if (!parse_arguments(args, kwargs, "OO:BasicTerm", names, &name_obj, &type_obj)) return nullptr;
    auto name = name_argument(name_obj);
    if (!name) return nullptr;
    auto type = python_to_type(type_obj);
    if (!type) return to_python_exception(type.error());
    return wrap_new(cls, Term::basic(std::move(*name), std::move(*type)));
  });
}

// Returns a new str copied from the basic term's name.
PyObject* basic_term_name(PyObject* self, void*) {
  return guard([&] { return new_str(term_of(self)->as_basic()->name).release(); });
}

// A term named f gives BasicTerm("f"), with no escaping of the name.
PyObject* basic_term_repr(PyObject* self) {
  return guard([&] { return new_str("BasicTerm(\"" + term_of(self)->as_basic()->name + "\")").release(); });
}

// Basic terms hash through basic_term_hash, while Application hashes by uid.
Py_hash_t basic_term_hash_slot(PyObject* self) {
  return guard_hash([&] { return static_cast<Py_hash_t>(basic_term_hash(*term_of(self))); });
}

// Shared by BasicTerm and Application, whose methods are the same.
PyMethodDef term_methods[] = {
    {"type", term_type, METH_NOARGS, docs::term_type},
    {"uid", uid_method<term_uid>, METH_NOARGS, docs::term_uid},
    copy_method(docs::copy_immutable),
    deepcopy_method(docs::deepcopy_immutable),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef basic_term_getset[] = {
    {"name", basic_term_name, nullptr, docs::basic_term_name, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// tp_call lets a BasicTerm be applied to a term, as in f(x).
PyType_Slot basic_term_slots[] = {
    {Py_tp_doc, const_cast<char*>(docs::basic_term)},
    {Py_tp_new, reinterpret_cast<void*>(basic_term_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<TermPtr>)},
    {Py_tp_call, reinterpret_cast<void*>(term_call)},
    {Py_tp_str, reinterpret_cast<void*>(text_slot<term_text>)},
    {Py_tp_repr, reinterpret_cast<void*>(basic_term_repr)},
    {Py_tp_hash, reinterpret_cast<void*>(basic_term_hash_slot)},
    {Py_tp_richcompare, reinterpret_cast<void*>(value_richcompare<terms_equal>)},
    {Py_tp_methods, term_methods},
    {Py_tp_getset, basic_term_getset},
    {0, nullptr},
};

PyType_Spec basic_term_spec = {"vantrel.BasicTerm", sizeof(TermBox), 0, Py_TPFLAGS_DEFAULT, basic_term_slots};

// ---- Application ------------------------------------------------------------

PyObject* application_new(PyTypeObject* cls, PyObject* args, PyObject* kwargs) {
  // The function and the argument must each be a term, and python_to_term raises its own errors.
  // Term::apply checks the pair, and a refusal becomes a Python exception. Unlike term_call, the
  // result is boxed directly in cls.
  return guard([&]() -> PyObject* {
    static const char* const names[] = {"function", "argument", nullptr};
    PyObject *function_obj, *argument_obj;
    if (!parse_arguments(args, kwargs, "OO:Application", names, &function_obj, &argument_obj)) return nullptr;
    auto function = python_to_term(function_obj);
    if (!function) return nullptr;
    auto argument = python_to_term(argument_obj);
    if (!argument) return nullptr;
    auto applied = Term::apply(std::move(*function), std::move(*argument));
    if (!applied) return to_python_exception(applied.error());
    return wrap_new(cls, std::move(*applied));
  });
}

// Each access wraps the stored function in a new object; argument behaves the same way.
PyObject* application_function(PyObject* self, void*) {
  return guard([&] { return result(term_to_python(term_of(self)->as_application()->function)); });
}

PyObject* application_argument(PyObject* self, void*) {
  return guard([&] { return result(term_to_python(term_of(self)->as_application()->argument)); });
}

// Built like the Arrow repr, with the prefix "Application(".
PyObject* application_repr(PyObject* self) {
  return guard([&] {
    const Application& a = *term_of(self)->as_application();
    return new_str(halves_text("Application(", *a.function, *a.argument)).release();
  });
}

PyGetSetDef application_getset[] = {
    {"function", application_function, nullptr, docs::application_function, nullptr},
    {"argument", application_argument, nullptr, docs::application_argument, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Applications hash by uid and share term_call, str and equality with BasicTerm.
PyType_Slot application_slots[] = {
    {Py_tp_doc, const_cast<char*>(docs::application)},
    {Py_tp_new, reinterpret_cast<void*>(application_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(box_dealloc<TermPtr>)},
    {Py_tp_call, reinterpret_cast<void*>(term_call)},
    {Py_tp_str, reinterpret_cast<void*>(text_slot<term_text>)},
    {Py_tp_repr, reinterpret_cast<void*>(application_repr)},
    {Py_tp_hash, reinterpret_cast<void*>(uid_hash_slot<term_uid>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(value_richcompare<terms_equal>)},
    {Py_tp_methods, term_methods},
    {Py_tp_getset, application_getset},
    {0, nullptr},
};

PyType_Spec application_spec = {"vantrel.Application", sizeof(TermBox), 0, Py_TPFLAGS_DEFAULT, application_slots};

}  // namespace

// These objects back the extern declarations in the header, and their instance checks drive the
// conversions below.
ClassSlot variable_class("Variable", &variable_spec);
ClassSlot arrow_class("Arrow", &arrow_spec);
ClassSlot basic_term_class("BasicTerm", &basic_term_spec);
ClassSlot application_class("Application", &application_spec);

// ---- conversions ------------------------------------------------------------

Result<TypePtr> python_to_type(PyObject* obj) {
  // On success the result shares the boxed pointer, so no copy of the type is made. On failure the
  // error carries obj's printable text and class name, or "undefined" when no class name is found.
  // No Python error is set, so callers must convert it themselves.
  if (variable_class.instance(obj) || arrow_class.instance(obj)) return type_of(obj);
  std::string text = printable(obj);
  std::string type_name = class_name_or(obj, "undefined");
  return std::unexpected(
      err::PythonError{"Expected Variable or Arrow, got " + text + " of type " + type_name, "python_to_type"});
}

PyResult<Ref> type_to_python(const TypePtr& type) {
  // Any type that is not an arrow is boxed as a Variable.
  return wrap(type->is_arrow() ? arrow_class : variable_class, type);
}

PyResult<Ref> types_to_python(const std::vector<TypePtr>& types) {
  // An empty vector gives an empty list. A failed wrap or append stops the loop with the Python
  // error already set, and the partly filled list is released along with its Ref.
  Ref list = Ref::steal(calling([] { return PyList_New(0); }));
  if (!list) return pending();
  for (const TypePtr& t : types) {
    auto item = type_to_python(t);
    if (!item || PyList_Append(list.get(), item->get()) < 0) return pending();
  }
  return list;
}

// Unlike python_to_type, this sets the Python error at once, so callers can simply return null.
PyResult<TermPtr> python_to_term(PyObject* obj) {
  if (basic_term_class.instance(obj) || application_class.instance(obj)) return term_of(obj);
  std::string text = printable(obj);
  return raise_pending(
      err::PythonError{"Error converting python object '" + text + "' to term.", "python_to_term"});
}

PyResult<Ref> term_to_python(const TermPtr& term) {
  // Any term that is not an application is boxed as a BasicTerm.
  return wrap(term->is_application() ? application_class : basic_term_class, term);
}

}  // namespace vantrel::py
