#pragma once
#include <span>

#include "vantrel/python/classes.hpp"

namespace vantrel::py {

// The module's classes in registration order.
std::span<ClassSlot* const> registered_classes();

int register_classes(PyObject* module);

}  // namespace vantrel::py
