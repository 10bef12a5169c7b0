#pragma once
// Simple types: type variables and arrows. Values are immutable and shared
// through TypePtr; the identifier is computed once and cached in the value.
// Every walk over a type uses an explicit stack: Python can nest types
// without bound. Halves may be shared, so a type of n distinct subtrees can
// expand to 2^n: walks visit each shared subtree once where their result
// allows, and results that are themselves that large (texts, variable lists)
// are measured at construction and refused before anything is built.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vantrel/runtime/interrupt.hpp"
#include "vantrel/utils/limits.hpp"
#include "vantrel/utils/nested_text.hpp"
#include "vantrel/utils/uid.hpp"

namespace vantrel {

class Type;
using TypePtr = std::shared_ptr<const Type>;

struct Variable {
  std::string name;
};

struct Arrow {
  TypePtr left;
  TypePtr right;
};

class Type {
 public:
  // The kind index doubles as the tag in the hash stream of arrows.
  enum class Kind : std::uint8_t { Variable = 0, Arrow = 1 };

  // `name` must already have passed validate_variable_name.
  static TypePtr variable(std::string name);
  static TypePtr arrow(TypePtr left, TypePtr right);

  explicit Type(Variable v);
  explicit Type(Arrow a);
  Type(const Type&) = delete;
  Type& operator=(const Type&) = delete;
  ~Type();

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  bool is_arrow() const noexcept { return value_.index() == 1; }
  const Variable* as_variable() const noexcept { return std::get_if<Variable>(&value_); }
  const Arrow* as_arrow() const noexcept { return std::get_if<Arrow>(&value_); }

  // 64 lowercase hex characters; computed on the first call.
  std::string_view uid() const;

  // Length of the text form in bytes (saturating).
  std::uint64_t text_size() const noexcept { return text_size_; }

  // "A" or "(left -> right)". Throws std::bad_alloc when longer than max_text_size.
  std::string text() const;
  // Emits the text form piece by piece (each piece a std::string_view); the
  // same bound as text(), checked before the first piece.
  template <class Sink>
  void write_text(Sink&& sink) const;

 private:
  // Fills the identifier of a variable: one digest of its name.
  void set_variable_uid(const Variable& v) const;
  friend std::int64_t arrow_hash(const Type& arrow);
  friend std::vector<TypePtr> get_type_vars(const TypePtr& type);

  std::variant<Variable, Arrow> value_;
  UidCache uid_cache_;
  // Measures of the expanded type, all saturating.
  std::uint64_t text_size_;
  std::uint64_t stream_size_;  // the arrow hash stream of this type
  std::uint64_t vars_size_;    // the length of get_type_vars
  // The first and the last element of get_type_vars; for a variable, itself
  // (left null: a handle to itself would keep it alive for ever).
  TypePtr first_var_;
  const Variable* last_var_;
  mutable std::int64_t hash_cache_ = 0;
  mutable bool hash_ready_ = false;
};

// Same shared value, or same kind with equal identifiers.
bool type_eq(const Type& a, const Type& b);

// The identifier of the variable of that name, without making the variable.
std::array<char, 64> variable_uid(std::string_view name);
inline bool type_eq(const TypePtr& a, const TypePtr& b) { return a == b || type_eq(*a, *b); }

// Right side first; an element equal to the one just before it is dropped.
// Each shared subtree is expanded once; std::bad_alloc when the list would
// hold more than max_list_size elements.
std::vector<TypePtr> get_type_vars(const TypePtr& type);

// SipHash-1-3 (keys 0) of the byte streams of an arrow's two halves, as a
// Python hash; computed once per value like the identifier. Beyond
// max_hash_stream bytes, the identifier's hash instead (equal arrows have
// equal streams, so they still hash alike).
std::int64_t arrow_hash(const Type& arrow);

// The kind with its fields; for reports of internal faults.
std::string type_debug(const Type& type);

template <class Sink>
void Type::write_text(Sink&& sink) const {
  require_size(text_size_, max_text_size);
  write_nested_text(
      *this,
      [](const Type& t) {
        if (const Variable* v = t.as_variable()) return TextShape<Type>{v->name};
        const Arrow& a = *t.as_arrow();
        return TextShape<Type>{{}, a.left.get(), " -> ", a.right.get()};
      },
      sink);
}

}  // namespace vantrel
