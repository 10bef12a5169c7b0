#pragma once
// Constants: named generators of terms. A constant's type schema says which
// types it accepts and captures parts of them; its Python callable builds a
// term from the captured types.
#include <Python.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vantrel/errors.hpp"
#include "vantrel/patterns/type_schema.hpp"
#include "vantrel/runtime/handle.hpp"
#include "vantrel/typing/term.hpp"
#include "vantrel/typing/types.hpp"
#include "vantrel/utils/ordered_map.hpp"

namespace vantrel {

struct Constant {
  std::string name;  // any text: not validated
  TypeSchema type_schema;
  // The callable. Copies hold their own reference to the same object; every
  // copy lives and dies with the interpreter lock held.
  py::Ref func;

  // Calls `func` with one type object per type and takes its result as a
  // term. Any Python failure becomes PythonError "constant '<name>' apply".
  Result<TermPtr> apply(std::span<const TypePtr> types) const;

  // Matches the schema against `type` in a fresh context; on a match, applies
  // the captured types in capture-name order. Absent when it does not match.
  Result<std::optional<TermPtr>> matches(const TypePtr& type) const;
};

// Constant name to constant, in the order the names first appeared.
using ConstantsMap = OrderedMap<Constant>;
using ConstantsHandle = std::shared_ptr<const ConstantsMap>;

// Of two constants with one name, the later one wins.
ConstantsMap constants_to_map(std::vector<Constant> constants);

}  // namespace vantrel
