#pragma once
// User properties: names mapped to Python values, one owned reference per entry.
#include <Python.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/errors.hpp"
#include "vantrel/runtime/boundary.hpp"
#include "vantrel/runtime/handle.hpp"
#include "vantrel/utils/ordered_map.hpp"

namespace vantrel {

using PropertyMap = OrderedMap<py::Ref>;

// The entries as they are now, for loops that run Python code per entry
// (which could otherwise change the map under the loop).
inline std::vector<PropertyMap::Entry> property_entries(const PropertyMap& map) { return {map.begin(), map.end()}; }

// Notes the standard copy.deepcopy (at import, before anyone can replace it),
// so that values it would return unchanged need not be passed to it. False,
// with the exception set, when it cannot be imported.
bool remember_standard_deepcopy();

// A dict (or subclass) with str keys; one copy.deepcopy per value. A copy
// that reaches itself through lists and dicts could never be made read-only:
// ValueError "property 'name' contains itself".
py::PyResult<PropertyMap> python_to_property_map(PyObject* obj);

// A types.MappingProxyType over fresh deep copies made deeply immutable, of
// the (name, value) pairs given in order.
py::PyResult<py::Ref> property_map_to_python(const std::vector<std::pair<std::string, py::Ref>>& pairs);
py::PyResult<py::Ref> property_map_to_python(const PropertyMap& map);

// Dicts become read-only mappings and lists tuples, all the way down; nothing
// else is descended into. Works from an explicit stack, so any depth is fine;
// a container met again within one call is converted once and its result
// reused, and one that contains itself gives ValueError naming `property`
// (the name the value is stored under, when known).
py::PyResult<py::Ref> make_deeply_immutable(PyObject* value, std::optional<std::string_view> property = std::nullopt);

// "{'name': value-repr, ...}"; a failing repr() prints as None.
std::string property_map_to_string(const PropertyMap& map);

}  // namespace vantrel
