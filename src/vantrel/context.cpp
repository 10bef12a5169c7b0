/*
 * Lookup and insertion for Context. Reads go through find, which treats a null map as empty. add
 * validates the name and refuses a name already bound. Only then does it give this context its own
 * map, creating it on first use or copying it while other contexts still share it, and insert.
 */
#include "vantrel/context.hpp"

#include "vantrel/utils/validation.hpp"

namespace vantrel {

Result<ContextElement> Context::get(std::string_view name) const {
  if (const ContextElement* e = find(name)) return *e;
  return std::unexpected(err::ContextConflict{"no context element with that name", "get"});
}

const OrderedMap<ContextElement>& Context::elements() const noexcept {
  static const OrderedMap<ContextElement> none;
  // A static empty map stands in when nothing is bound, so callers get a reference either way.
  return elements_ ? *elements_ : none;
}

Result<void> Context::add(std::string name, ContextElement element, const char* label) {
  VT_CHECK(validate_variable_name(name));
  if (find(name))
    return std::unexpected(err::ContextConflict{"tried to use a key that already has an element.", label});
  // The bindings are shared with copies: this one gets its own before it changes.
  if (!elements_) {
    elements_ = std::make_shared<OrderedMap<ContextElement>>();
  } else if (elements_.use_count() > 1) {
    elements_ = std::make_shared<OrderedMap<ContextElement>>(*elements_);
  }
  elements_->insert(std::move(name), std::move(element));
  return {};
}

Result<void> Context::add_type(std::string name, TypePtr type) {
  return add(std::move(name), std::move(type), "add type");
}

Result<void> Context::add_term(std::string name, TermPtr term) {
  return add(std::move(name), std::move(term), "add term");
}

}  // namespace vantrel
