#include "vantrel/context.hpp"

#include "vantrel/utils/validation.hpp"

namespace vantrel {

Result<ContextElement> Context::get(std::string_view name) const {
  if (const ContextElement* e = elements_.find(name)) return *e;
  return std::unexpected(err::ContextConflict{"no context element with that name", "get"});
}

Result<void> Context::add(std::string name, ContextElement element, const char* label) {
  VT_CHECK(validate_variable_name(name));
  if (!elements_.insert(std::move(name), std::move(element)))
    return std::unexpected(err::ContextConflict{"tried to use a key that already has an element.", label});
  return {};
}

Result<void> Context::add_type(std::string name, TypePtr type) {
  return add(std::move(name), std::move(type), "add type");
}

Result<void> Context::add_term(std::string name, TermPtr term) {
  return add(std::move(name), std::move(term), "add term");
}

}  // namespace vantrel
