#pragma once
// The bindings made while matching and read while generating. One name space
// for types and terms; a context only grows.
#include <string>
#include <string_view>
#include <variant>

#include "vantrel/errors.hpp"
#include "vantrel/typing/term.hpp"
#include "vantrel/typing/types.hpp"
#include "vantrel/utils/ordered_map.hpp"

namespace vantrel {

// ContextElement::Type or ContextElement::Term.
using ContextElement = std::variant<TypePtr, TermPtr>;

class Context {
 public:
  // A copy of the binding, or ContextConflict "get".
  Result<ContextElement> get(std::string_view name) const;
  // The binding, or null when unbound: for callers that treat any failure of get as unbound.
  const ContextElement* find(std::string_view name) const noexcept { return elements_.find(name); }

  Result<void> add_type(std::string name, TypePtr type);
  Result<void> add_term(std::string name, TermPtr term);

  const OrderedMap<ContextElement>& elements() const noexcept { return elements_; }

 private:
  Result<void> add(std::string name, ContextElement element, const char* label);
  OrderedMap<ContextElement> elements_;
};

}  // namespace vantrel
