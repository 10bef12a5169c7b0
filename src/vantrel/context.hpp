#pragma once
// The bindings made while matching and read while generating. One name space
// for types and terms; a context only grows.
#include <memory>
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

// Copies share the bindings until one of them adds one: a query's rows copy
// their contexts often and change them seldom, and most are empty.
class Context {
 public:
  // A copy of the binding, or ContextConflict "get".
  Result<ContextElement> get(std::string_view name) const;
  // The binding, or null when unbound: for callers that treat any failure of get as unbound.
  const ContextElement* find(std::string_view name) const noexcept {
    return elements_ ? elements_->find(name) : nullptr;
  }

  Result<void> add_type(std::string name, TypePtr type);
  Result<void> add_term(std::string name, TermPtr term);

  const OrderedMap<ContextElement>& elements() const noexcept;
  bool empty() const noexcept { return !elements_ || elements_->empty(); }

 private:
  Result<void> add(std::string name, ContextElement element, const char* label);
  std::shared_ptr<OrderedMap<ContextElement>> elements_;  // null when empty
};

}  // namespace vantrel
