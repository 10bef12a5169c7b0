#include "vantrel/typing/types.hpp"

#include <unordered_map>

#include "vantrel/utils/release.hpp"
#include "vantrel/utils/sha256.hpp"
#include "vantrel/utils/siphash.hpp"

namespace vantrel {

namespace {

constexpr std::uint64_t name_stream_size(std::size_t name) noexcept { return saturating_add(9, name); }

}  // namespace

TypePtr Type::variable(std::string name) { return std::make_shared<const Type>(Variable{std::move(name)}); }

TypePtr Type::arrow(TypePtr left, TypePtr right) {
  return std::make_shared<const Type>(Arrow{std::move(left), std::move(right)});
}

Type::Type(Variable v)
    : value_(std::move(v)),
      text_size_(as_variable()->name.size()),
      stream_size_(name_stream_size(as_variable()->name.size())),
      vars_size_(1),
      last_var_(as_variable()) {}

// "(" left " -> " right ")"; the variables of the right side, then of the
// left, the two runs merged where the right's last equals the left's first.
Type::Type(Arrow a)
    : value_(std::move(a)),
      text_size_(saturating_add(saturating_add(as_arrow()->left->text_size_, as_arrow()->right->text_size_), 6)),
      stream_size_(saturating_add(saturating_add(as_arrow()->left->stream_size_, as_arrow()->right->stream_size_), 8)),
      vars_size_(saturating_add(as_arrow()->right->vars_size_, as_arrow()->left->vars_size_)),
      last_var_(as_arrow()->left->last_var_) {
  const Type& left = *as_arrow()->left;
  const Type& right = *as_arrow()->right;
  first_var_ = right.is_arrow() ? right.first_var_ : as_arrow()->right;
  const Variable* left_first = left.is_arrow() ? left.first_var_->as_variable() : left.as_variable();
  if (right.last_var_->name == left_first->name && vars_size_ != UINT64_MAX) --vars_size_;
}

Type::~Type() {
  release_deferred(std::move(first_var_));
  if (Arrow* a = std::get_if<Arrow>(&value_)) {
    release_deferred(std::move(a->left));
    release_deferred(std::move(a->right));
  }
}

std::array<char, 64> variable_uid(std::string_view name) {
  Sha256 h;
  h.update("var:");
  h.update(name);
  return h.finish_hex();
}

void Type::set_variable_uid(const Variable& v) const { uid_cache_.set(variable_uid(v.name)); }

std::string_view Type::uid() const {
  if (uid_cache_.ready()) return uid_cache_.view();
  if (const Variable* v = as_variable()) {  // most types: no walk to set up
    set_variable_uid(*v);
    return uid_cache_.view();
  }
  // Post-order over the halves whose identifiers are still missing; each
  // shared half is computed once and then read from its cache.
  std::vector<const Type*> stack{this};
  SignalPoll poll;
  while (!stack.empty()) {
    poll.step();
    const Type* t = stack.back();
    if (t->uid_cache_.ready()) {
      stack.pop_back();
      continue;
    }
    if (const Variable* v = t->as_variable()) {
      t->set_variable_uid(*v);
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
  std::string out = text_buffer(text_size_);
  write_text([&](std::string_view piece) { out.append(piece); });
  return out;
}

bool type_eq(const Type& a, const Type& b) {
  if (&a == &b) return true;
  // Two variables have equal identifiers exactly when their names are equal:
  // no need to hash a variable made afresh (an edge's term from Python) for it.
  const Variable *va = a.as_variable(), *vb = b.as_variable();
  if (va && vb) return va->name == vb->name;
  return a.kind() == b.kind() && a.uid() == b.uid();
}

std::vector<TypePtr> get_type_vars(const TypePtr& type) {
  require_size(type->vars_size_, max_list_size);
  std::vector<TypePtr> vars;
  vars.reserve(static_cast<std::size_t>(type->vars_size_));
  // What a subtree adds to the list is its own list, less its first element
  // when that equals the last one already there. The first visit of a shared
  // subtree (of two or more elements) records where its part went; later
  // visits copy that part instead of walking the subtree again.
  struct Part {
    std::size_t begin, end;
    bool has_first;  // the subtree's first element was kept
  };
  std::unordered_map<const Type*, Part> parts;
  struct Step {
    const TypePtr* type;
    bool finish;  // the subtree's part is complete: record it
    std::size_t begin = 0;
    bool has_first = false;
  };
  std::vector<Step> stack{{&type, false}};
  SignalPoll poll;
  while (!stack.empty()) {
    poll.step();
    Step step = stack.back();
    stack.pop_back();
    const Type& t = **step.type;
    if (step.finish) {
      parts.emplace(&t, Part{step.begin, vars.size(), step.has_first});
      continue;
    }
    const TypePtr& first = t.is_arrow() ? t.first_var_ : *step.type;
    bool keep_first = vars.empty() || vars.back()->as_variable()->name != first->as_variable()->name;
    if (t.vars_size_ == 1) {
      if (keep_first) vars.push_back(first);
      continue;
    }
    if (auto seen = parts.find(&t); seen != parts.end()) {
      std::size_t begin = seen->second.begin;
      if (seen->second.has_first && !keep_first) ++begin;
      if (!seen->second.has_first && keep_first) vars.push_back(first);
      for (std::size_t i = begin; i < seen->second.end; ++i) {
        TypePtr copy = vars[i];  // taken before the push may move the elements
        vars.push_back(std::move(copy));
      }
      continue;
    }
    const Arrow& a = *t.as_arrow();
    stack.push_back({step.type, true, vars.size(), keep_first});
    stack.push_back({&a.left, false});  // popped after the right side
    stack.push_back({&a.right, false});
  }
  return vars;
}

std::int64_t arrow_hash(const Type& type) {
  if (type.hash_ready_) return type.hash_cache_;
  const Arrow& arrow = *type.as_arrow();
  if (saturating_add(arrow.left->stream_size_, arrow.right->stream_size_) > max_hash_stream) {
    type.hash_cache_ = uid_hash(type.uid());
  } else {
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
  }
  type.hash_ready_ = true;
  return type.hash_cache_;
}

std::string type_debug(const Type& type) {
  if (const Variable* v = type.as_variable()) return "Variable { name: \"" + v->name + "\" }";
  const Arrow& a = *type.as_arrow();
  return "Arrow { left: " + a.left->text() + ", right: " + a.right->text() + " }";
}

}  // namespace vantrel
