#pragma once
// Simple types: type variables and arrows. Values are immutable and shared
// through TypePtr; the identifier is computed once and cached in the value.
// Every walk over a type uses an explicit stack: Python can nest types
// without bound.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

  explicit Type(Variable v) : value_(std::move(v)) {}
  explicit Type(Arrow a) : value_(std::move(a)) {}
  Type(const Type&) = delete;
  Type& operator=(const Type&) = delete;
  ~Type();

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  bool is_arrow() const noexcept { return value_.index() == 1; }
  const Variable* as_variable() const noexcept { return std::get_if<Variable>(&value_); }
  const Arrow* as_arrow() const noexcept { return std::get_if<Arrow>(&value_); }

  // 64 lowercase hex characters; computed on the first call.
  std::string_view uid() const;

  // "A" or "(left -> right)".
  std::string text() const;
  // Emits the text form piece by piece (each piece a std::string_view).
  template <class Sink>
  void write_text(Sink&& sink) const;

 private:
  friend std::int64_t arrow_hash(const Type& arrow);
  std::variant<Variable, Arrow> value_;
  UidCache uid_cache_;
  mutable std::int64_t hash_cache_ = 0;
  mutable bool hash_ready_ = false;
};

// Same shared value, or same kind with equal identifiers.
bool type_eq(const Type& a, const Type& b);
inline bool type_eq(const TypePtr& a, const TypePtr& b) { return a == b || type_eq(*a, *b); }

// Right side first; an element equal to the one just before it is dropped.
std::vector<TypePtr> get_type_vars(const TypePtr& type);

// SipHash-1-3 (keys 0) of the byte streams of an arrow's two halves, as a
// Python hash; computed once per value like the identifier.
std::int64_t arrow_hash(const Type& arrow);

// The kind with its fields; for reports of internal faults.
std::string type_debug(const Type& type);

template <class Sink>
void Type::write_text(Sink&& sink) const {
  if (const Variable* v = as_variable()) {
    sink(std::string_view(v->name));
    return;
  }
  // Pieces still to emit: a type, or (when `type` is null) a literal.
  struct Piece {
    const Type* type;
    std::string_view literal;
  };
  std::vector<Piece> stack{{this, {}}};
  while (!stack.empty()) {
    Piece piece = stack.back();
    stack.pop_back();
    if (!piece.type) {
      sink(piece.literal);
    } else if (const Variable* v = piece.type->as_variable()) {
      sink(std::string_view(v->name));
    } else {
      const Arrow& a = *piece.type->as_arrow();
      sink(std::string_view("("));
      stack.push_back({nullptr, ")"});
      stack.push_back({a.right.get(), {}});
      stack.push_back({nullptr, " -> "});
      stack.push_back({a.left.get(), {}});
    }
  }
}

}  // namespace vantrel
