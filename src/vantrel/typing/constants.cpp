#include "vantrel/typing/constants.hpp"

#include "vantrel/runtime/boundary.hpp"
#include "vantrel/runtime/values.hpp"

namespace vantrel {

Result<TermPtr> Constant::apply(std::span<const TypePtr> types) const {
  py::InterpreterLock lock;  // declared first: released after every reference below
  auto failure = [&] {
    VantrelError error = py::from_python_exception();
    // A request to stop passes through unlabelled.
    if (auto* python = std::get_if<err::PythonError>(&error)) python->context = "constant '" + name + "' apply";
    return std::unexpected(std::move(error));
  };
  if (!func) {
    // Only a constant emptied by the cycle collector gets here.
    PyErr_SetString(PyExc_RuntimeError, "the constant's callable was released");
    return failure();
  }
  py::Ref args = py::Ref::steal(py::calling([&] { return PyTuple_New(static_cast<Py_ssize_t>(types.size())); }));
  if (!args) return failure();
  for (std::size_t i = 0; i < types.size(); ++i) {
    auto item = py::type_to_python(types[i]);
    if (!item) return failure();
    PyTuple_SetItem(args.get(), static_cast<Py_ssize_t>(i), item->release());  // steals the item
  }
  py::Ref result = py::Ref::steal(py::call_object(func.get(), args.get()));
  if (!result) return failure();
  auto term = py::python_to_term(result.get());
  if (!term) return failure();
  return std::move(*term);
}

Result<std::optional<TermPtr>> Constant::matches(const TypePtr& type) const {
  Context context;
  const TypePattern& pattern = type_schema.compiled();
  VT_TRY(bool matched, TypeSchema::match_pattern(pattern, type, context));
  if (!matched) return std::nullopt;
  // After a match in a fresh context every capture name is bound, to a type.
  std::vector<TypePtr> captured;
  for (const std::string& key : TypeSchema::ordered_capture_keys(pattern)) {
    VT_TRY(ContextElement element, context.get(key));
    captured.push_back(std::get<TypePtr>(std::move(element)));
  }
  VT_TRY(TermPtr term, apply(captured));
  return term;
}

ConstantsMap constants_to_map(std::vector<Constant> constants) {
  ConstantsMap map;
  for (Constant& constant : constants) {
    std::string key = constant.name;
    map.assign(std::move(key), std::move(constant));
  }
  return map;
}

}  // namespace vantrel
