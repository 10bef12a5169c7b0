#pragma once
// The Python classes TypeSchema, TermSchema and Constant, and the argument
// conversions that other classes use to take schemas and constants lists.
#include <Python.h>

#include "vantrel/patterns/term_schema.hpp"
#include "vantrel/patterns/type_schema.hpp"
#include "vantrel/runtime/boundary.hpp"
#include "vantrel/python/classes.hpp"
#include "vantrel/typing/constants.hpp"

namespace vantrel::py {

extern ClassSlot constant_class;
extern ClassSlot type_schema_class;
extern ClassSlot term_schema_class;

// The value of a TypeSchema / TermSchema / Constant object; null for any other object.
const TypeSchema* type_schema_of(PyObject* obj) noexcept;
const TermSchema* term_schema_of(PyObject* obj) noexcept;
const Constant* constant_of(PyObject* obj) noexcept;

// A copy of the schema held by `obj`; otherwise TypeError
// "argument '<param>' must be TypeSchema, not <class>" (TermSchema alike).
PyResult<TypeSchema> type_schema_argument(PyObject* obj, const char* param);
PyResult<TermSchema> term_schema_argument(PyObject* obj, const char* param);

// New Python objects holding (copies of) the schemas.
PyResult<Ref> type_schema_to_python(TypeSchema schema);
PyResult<Ref> term_schema_to_python(TermSchema schema);

// Every `constants` parameter: omitted or None gives an empty map; otherwise a
// sequence (not a str) of Constant objects, copied into a map by name, the
// later of two equal names winning. Anything else is refused with TypeError
// naming "constants".
PyResult<ConstantsHandle> constants_argument(PyObject* obj);

}  // namespace vantrel::py
