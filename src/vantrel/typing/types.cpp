#include "vantrel/typing/types.hpp"

#include "vantrel/utils/release.hpp"
#include "vantrel/utils/sha256.hpp"
#include "vantrel/utils/siphash.hpp"

namespace vantrel {

TypePtr Type::variable(std::string name) { return std::make_shared<const Type>(Variable{std::move(name)}); }

TypePtr Type::arrow(TypePtr left, TypePtr right) {
  return std::make_shared<const Type>(Arrow{std::move(left), std::move(right)});
}

Type::~Type() {
  if (Arrow* a = std::get_if<Arrow>(&value_)) {
    release_deferred(std::move(a->left));
    release_deferred(std::move(a->right));
  }
}

std::string_view Type::uid() const {
  if (uid_cache_.ready()) return uid_cache_.view();
  // Post-order over the halves whose identifiers are still missing.
  std::vector<const Type*> stack{this};
  while (!stack.empty()) {
    const Type* t = stack.back();
    if (t->uid_cache_.ready()) {
      stack.pop_back();
      continue;
    }
    if (const Variable* v = t->as_variable()) {
      Sha256 h;
      h.update("var:");
      h.update(v->name);
      t->uid_cache_.set(h.finish_hex());
      stack.pop_back();
      continue;
    }
    const Arrow& a = *t->as_arrow();
    bool waiting = false;
    if (!a.right->uid_cache_.ready()) {
      stack.push_back(a.right.get());
      waiting = true;
    }
    if (!a.left->uid_cache_.ready()) {
      stack.push_back(a.left.get());
      waiting = true;
    }
    if (waiting) continue;
    Sha256 h;
    h.update("app:");
    h.update(a.left->uid_cache_.view());
    h.update(":");
    h.update(a.right->uid_cache_.view());
    t->uid_cache_.set(h.finish_hex());
    stack.pop_back();
  }
  return uid_cache_.view();
}

std::string Type::text() const {
  std::string out;
  write_text([&](std::string_view piece) { out.append(piece); });
  return out;
}

bool type_eq(const Type& a, const Type& b) {
  return &a == &b || (a.kind() == b.kind() && a.uid() == b.uid());
}

std::vector<TypePtr> get_type_vars(const TypePtr& type) {
  std::vector<TypePtr> vars;
  std::vector<const TypePtr*> stack{&type};
  while (!stack.empty()) {
    const TypePtr* t = stack.back();
    stack.pop_back();
    if (const Arrow* a = (*t)->as_arrow()) {
      stack.push_back(&a->left);  // popped after the right side
      stack.push_back(&a->right);
    } else if (vars.empty() || !type_eq(vars.back(), *t)) {
      vars.push_back(*t);
    }
  }
  return vars;
}

std::int64_t arrow_hash(const Type& type) {
  if (type.hash_ready_) return type.hash_cache_;
  const Arrow& arrow = *type.as_arrow();
  SipHash13 h;
  std::vector<const Type*> stack{arrow.right.get(), arrow.left.get()};
  while (!stack.empty()) {
    const Type* t = stack.back();
    stack.pop_back();
    if (const Variable* v = t->as_variable()) {
      h.update_u64_le(0);
      h.update(v->name);
      h.update_byte(0xFF);
    } else {
      const Arrow& a = *t->as_arrow();
      h.update_u64_le(1);
      stack.push_back(a.right.get());
      stack.push_back(a.left.get());
    }
  }
  type.hash_cache_ = python_hash_from(h.finish());
  type.hash_ready_ = true;
  return type.hash_cache_;
}

std::string type_debug(const Type& type) {
  if (const Variable* v = type.as_variable()) return "Variable { name: \"" + v->name + "\" }";
  const Arrow& a = *type.as_arrow();
  return "Arrow { left: " + a.left->text() + ", right: " + a.right->text() + " }";
}

}  // namespace vantrel
