#pragma once
// The Python classes of types and terms and the conversions every other class
// uses to take and hand back types and terms.
#include <Python.h>

#include <vector>

#include "vantrel/errors.hpp"
#include "vantrel/runtime/boundary.hpp"
#include "vantrel/python/classes.hpp"
#include "vantrel/runtime/values.hpp"
#include "vantrel/typing/term.hpp"
#include "vantrel/typing/types.hpp"

namespace vantrel::py {

extern ClassSlot variable_class;
extern ClassSlot arrow_class;
extern ClassSlot basic_term_class;
extern ClassSlot application_class;

}  // namespace vantrel::py
